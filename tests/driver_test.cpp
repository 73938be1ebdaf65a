#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "driver/inputs.h"
#include "driver/listing.h"
#include "driver/quote.h"
#include "driver/timing.h"

namespace {

using vt::input_status;

TEST(ParseThreadCount, ReadsLeadingDigitsAsStrtolDoes) {
  struct parse_case {
    const char* text;
    input_status status;
    std::int32_t value;
  };
  const parse_case cases[] = {
      {"4", input_status::ok, 4},
      {"3abc", input_status::ok, 3},
      {"  +12", input_status::ok, 12},
      {"007", input_status::ok, 7},
      {"2147483647", input_status::ok, INT32_MAX},
      {"1.5", input_status::ok, 1},
      {"abc", input_status::not_a_number, 0},
      {"", input_status::not_a_number, 0},
      {"-", input_status::not_a_number, 0},
      {" x4", input_status::not_a_number, 0},
      {"0", input_status::below_one, 0},
      {"0x10", input_status::below_one, 0},
      {"-5", input_status::below_one, 0},
      {"-2147483648", input_status::below_one, 0},
      {"-99999999999999999999999", input_status::below_one, 0},
      {"2147483648", input_status::out_of_range, 0},
      {"4294967297", input_status::out_of_range, 0},
      {"99999999999999999999999", input_status::out_of_range, 0},
  };
  for (const auto& c : cases) {
    const vt::parsed_input got = vt::parse_thread_count(c.text);
    EXPECT_EQ(got.status, c.status) << '"' << c.text << '"';
    if (c.status == input_status::ok) {
      EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
    }
  }
}

// Reads an element count from a stream holding `text`, and what remains after it.
std::pair<vt::parsed_input, std::string> read_count_from(const std::string& text) {
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  const vt::parsed_input got = vt::read_element_count(in);
  std::string rest;
  for (int c; (c = std::getc(in)) != EOF;) rest.push_back(char(c));
  std::fclose(in);
  return {got, rest};
}

TEST(ReadElementCount, AcceptsWhatPercentDAcceptsAndNothingElse) {
  struct read_case {
    std::string text;
    input_status status;
    std::int32_t value;
    std::string rest;
  };
  const read_case cases[] = {
      {"10", input_status::ok, 10, ""},
      {"10\n", input_status::ok, 10, "\n"},
      {" \t\n\v\f\r 42", input_status::ok, 42, ""},
      {"10 77", input_status::ok, 10, " 77"},
      {"+5x", input_status::ok, 5, "x"},
      {"-3", input_status::ok, -3, ""},
      {"0", input_status::ok, 0, ""},
      {"0000000000000000000012", input_status::ok, 12, ""},
      {"2147483647", input_status::ok, INT32_MAX, ""},
      {"-2147483648", input_status::ok, INT32_MIN, ""},
      {"", input_status::not_a_number, 0, ""},
      {"   \n", input_status::not_a_number, 0, ""},
      {"abc", input_status::not_a_number, 0, "abc"},
      {"-", input_status::not_a_number, 0, ""},
      {"+ 4", input_status::not_a_number, 0, " 4"},
      {"2147483648", input_status::out_of_range, 0, ""},
      {"-2147483649", input_status::out_of_range, 0, ""},
      {"4294967306", input_status::out_of_range, 0, ""},  // wraps to 10 in 32 bits
      {std::string(5000, '9'), input_status::out_of_range, 0, ""},
  };
  for (const auto& c : cases) {
    const auto [got, rest] = read_count_from(c.text);
    EXPECT_EQ(got.status, c.status) << '"' << c.text.substr(0, 30) << '"';
    if (c.status == input_status::ok) {
      EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(rest, c.rest) << '"' << c.text.substr(0, 30) << '"';
  }
}

TEST(ReadElementCount, ReportsAStreamThatCannotBeRead) {
  std::FILE* in = std::fopen("/dev/null", "w");  // reading a write-only stream fails
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(vt::read_element_count(in).status, input_status::read_error);
  std::fclose(in);
}

// text written `times` times over.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST(QuoteArgument, EchoesFortyBytesAtMostAndEscapesWhatIsNotPrintableAscii) {
  const std::string forty(40, 'a');
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "''"},
      {"abc 123 ~!", "'abc 123 ~!'"},
      {"\x01\t\n\r\x1f\x7f", "'\\x01\\x09\\x0a\\x0d\\x1f\\x7f'"},
      {"\x1b[2J\x1b]0;title\x07", "'\\x1b[2J\\x1b]0;title\\x07'"},
      {"a\\b'c\"", "'a\\\\b\\'c\"'"},
      {"caf\xc3\xa9 \xe2\x82\xac", "'caf\\xc3\\xa9 \\xe2\\x82\\xac'"},
      {forty, "'" + forty + "'"},
      {forty + "b", "'" + forty + "'..."},
      {std::string(100000, 'x'), "'" + std::string(40, 'x') + "'..."},
      // The cut counts the argument's bytes, not the escaped text's.
      {std::string(39, 'a') + "\xff\xfe", "'" + std::string(39, 'a') + "\\xff'..."},
      // The longest quotation there is.
      {std::string(41, '\x1b'), "'" + repeated("\\x1b", 40) + "'..."},
  };
  for (const auto& c : cases) {
    char out[vt::quoted_argument_size];
    vt::quote_argument(c.text.c_str(), out);
    EXPECT_EQ(out, c.quoted) << c.text.substr(0, 50);
  }
}

// What the listing is defined as: printf "%d " per element, then a newline.
std::string printf_listing(const std::vector<std::int32_t>& v) {
  std::string s;
  char text[16];
  for (std::int32_t x : v) s.append(text, std::size_t(std::snprintf(text, sizeof text, "%d ", x)));
  return s + "\n";
}

// Writes a listing of v to a temporary stream and returns its bytes.
std::string written_listing(const std::vector<std::int32_t>& v, std::int32_t count) {
  std::FILE* out = std::tmpfile();
  EXPECT_TRUE(vt::write_listing(out, v.data(), count));
  std::string s(std::size_t(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(s.data(), 1, s.size(), out), s.size());
  std::fclose(out);
  return s;
}

TEST(WriteListing, IsBytewiseWhatPrintfWrites) {
  std::vector<std::vector<std::int32_t>> inputs{
      {},
      {0},
      {1, 9, 10, 99, 100, 999999999, 1000000000, INT32_MAX},
      {-1, -9, -10, INT32_MIN, INT32_MIN + 1},
  };
  // Every length on both sides of each power of ten, with either sign.
  std::vector<std::int32_t> boundaries;
  for (std::int64_t power = 1; power <= 1000000000; power *= 10)
    for (std::int64_t x : {power - 1, power, power + 1})
      for (std::int64_t signed_x : {x, -x})
        boundaries.push_back(static_cast<std::int32_t>(signed_x));
  inputs.push_back(boundaries);
  // Far past one buffer: uniform 32-bit values (nearly all of nine or ten
  // digits) and values of every length alike.
  std::mt19937 engine(3);
  std::vector<std::int32_t> many(300000), every_length(300000);
  for (auto& x : many) x = static_cast<std::int32_t>(engine());
  for (auto& x : every_length)
    x = static_cast<std::int32_t>(engine()) >> static_cast<int>(engine() % 32);
  inputs.push_back(many);
  inputs.push_back(every_length);
  for (const auto& v : inputs)
    EXPECT_EQ(written_listing(v, static_cast<std::int32_t>(v.size())), printf_listing(v))
        << v.size() << " elements";
  EXPECT_EQ(written_listing({5, 6}, -4), "\n");
}

TEST(WriteListing, ReportsAFullDevice) {
  std::FILE* out = std::fopen("/dev/full", "w");
  ASSERT_NE(out, nullptr);
  std::setvbuf(out, nullptr, _IONBF, 0);
  const std::vector<std::int32_t> v{1, 2, 3};
  EXPECT_FALSE(vt::write_listing(out, v.data(), 3));
  std::fclose(out);
}

TEST(WriteTiming, HasSixDecimalsAndNoNewline) {
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(vt::write_timing(out, 0.25));
  ASSERT_TRUE(vt::write_timing(out, 12.0000004));
  char text[64] = {};
  std::rewind(out);
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, out), 41u);
  EXPECT_STREQ(text, "Total waktu 0.250000Total waktu 12.000000");
  std::fclose(out);
}

}  // namespace
