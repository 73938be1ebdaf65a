#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/inputs.h"
#include "driver/listing.h"
#include "driver/memory_check.h"
#include "driver/quote.h"
#include "driver/run.h"
#include "driver/timing.h"
#include "isa_levels.h"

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

TEST(RunShortfall, NamesTheFirstAllocationThatDoesNotFitWhatIsAvailable) {
  const std::uint64_t none = vt::no_memory_limit, max = UINT64_MAX;
  constexpr std::uint64_t mib = 1 << 20;
  const vt::team_memory no_team{};
  // One thread besides the caller, with a stack of 8 MiB and a guard page.
  const vt::team_memory one_thread{1, 8 * mib, 8 * mib + 4096, 32 << 10};
  // A team whose address space does not fit in 64 bits.
  const vt::team_memory endless{INT32_MAX - 1, 8 * mib, max / 2, 32 << 10};
  // The stores' count is checked against the kernel's own (engine_test);
  // here it is one of the terms the check adds up.
  const auto stores = [](std::int32_t n, std::int32_t b) {
    return vt::bucket_sort_bytes(n, b, {}).store_bytes;
  };
  // What the run writes up to and with the stores.
  const auto written = [&](std::uint64_t n, std::uint64_t b) {
    return 4 * n + 12 * b + stores(std::int32_t(n), std::int32_t(b));
  };
  // What the margin leaves of an amount.
  const auto usable = [](std::uint64_t bytes) { return bytes - bytes / vt::memory_margin_divisor; };
  // The least amount whose usable part holds `bytes`.
  const auto leaving = [usable](std::uint64_t bytes) {
    std::uint64_t amount = bytes;
    while (usable(amount) < bytes) ++amount;
    return amount;
  };
  // A store's stride in bytes: room for n elements, rounded up to whole pages.
  const auto page = std::uint64_t(sysconf(_SC_PAGESIZE));
  const auto store_bytes = [page](std::uint64_t n) { return (4 * n + page - 1) / page * page; };
  const std::uint64_t mapped_1000_4 = 4000 + 48 + 4 * store_bytes(1000);  // array, tables, stores
  const struct {
    const char* name;
    std::int32_t n, b;
    vt::team_memory team;
    std::uint64_t resident, address_space, machine;
    const char* what;  // null when the run fits
    const char* before;
    bool address_space_short, each;
    std::uint64_t bytes, needed;
  } cases[] = {
      {"no limit", 1000000, 1000, one_thread, none, none, none, nullptr, nullptr, false, false, 0,
       0},
      {"exactly what the margin leaves", 1000, 4, no_team, leaving(written(1000, 4)), none, none,
       nullptr, nullptr, false, false, 0, 0},
      {"a byte less", 1000, 4, no_team, leaving(written(1000, 4)) - 1, none, none,
       "the bucket stores", "the array and tables", false, false, stores(1000, 4),
       written(1000, 4)},
      {"the array alone", 1000000000, 1, no_team, 3000000000, none, none, "the array", nullptr,
       false, false, 4000000000, 4000000000},
      {"the tables of 2e9 buckets", 1, 2000000000, no_team, 22000000000, none, none,
       "the bucket tables", "the array", false, false, 24000000000, 4 + 24000000000},
      {"a store page per element", 3000000, 3000000, no_team, 22000000000, none, none,
       "the bucket stores", "the array and tables", false, false, stores(3000000, 3000000),
       written(3000000, 3000000)},
      {"the stores' mapping in the address space", 1000000, 1000, no_team, none, 1ull << 30, none,
       "the bucket stores", "the array and tables", true, false, 1000 * store_bytes(1000000),
       4000000 + 12000 + 1000 * store_bytes(1000000)},
      {"the array in the address space", 500000000, 1, no_team, none, 1ull << 30, none, "the array",
       nullptr, true, false, 2000000000, 2000000000},
      {"an empty run needs the tables alone", -5, 3, no_team, leaving(36), none, none, nullptr,
       nullptr, false, false, 0, 0},
      {"and fails without them", -5, 3, no_team, leaving(36) - 1, none, none, "the bucket tables",
       "the array", false, false, 36, 36},
      {"nothing left", 0, 1, no_team, 0, none, none, "the bucket tables", "the array", false, false,
       12, 12},
      {"a thread's stack fits", 1000, 4, one_thread, none, leaving(mapped_1000_4 + 8 * mib + 4096),
       none, nullptr, nullptr, false, false, 0, 0},
      {"a thread's stack after the stores", 1000, 4, one_thread, none,
       leaving(mapped_1000_4 + 8 * mib + 4096) - 1, none, "the team's thread stacks",
       "the array, tables and stores", true, false, 8 * mib + 4096, mapped_1000_4 + 8 * mib + 4096},
      {"its pages among what is written", 1000, 4, one_thread,
       leaving(written(1000, 4) + (32 << 10)) - 1, none, none, "the team's thread stacks",
       "the array, tables and stores", false, false, 32 << 10, written(1000, 4) + (32 << 10)},
      {"a stack larger than the machine", 10, 2, one_thread, none, none, leaving(8 * mib) - 1,
       "the team's thread stacks", nullptr, false, true, 8 * mib, 8 * mib},
      {"n = b = 2^31 - 1: the sum saturates", INT32_MAX, INT32_MAX, no_team, none, 1ull << 44, none,
       "the bucket stores", "the array and tables", true, false,
       (std::uint64_t(INT32_MAX) * INT32_MAX) * 4, max},
      {"a team past 64 bits saturates", 10, INT32_MAX, endless, none, 1ull << 44, none,
       "the team's thread stacks", "the array, tables and stores", true, false, max, max},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::memory_available available;
    available.resident = c.resident;
    available.resident_bound = "resident bound";
    available.address_space = c.address_space;
    available.address_space_bound = "address bound";
    available.machine = c.machine;
    const vt::memory_shortfall got = vt::run_shortfall(c.n, c.b, c.team, available);
    EXPECT_STREQ(got.what, c.what);
    if (c.what == nullptr) continue;
    EXPECT_STREQ(got.before, c.before);
    EXPECT_EQ(got.address_space, c.address_space_short);
    EXPECT_EQ(got.each, c.each);
    EXPECT_EQ(got.bytes, c.bytes);
    EXPECT_EQ(got.needed, c.needed);
    const std::uint64_t bound = c.each                  ? c.machine
                                : c.address_space_short ? c.address_space
                                                        : c.resident;
    EXPECT_EQ(got.available, usable(bound));
    EXPECT_STREQ(got.bound, c.each                  ? vt::machine_memory_bound
                            : c.address_space_short ? "address bound"
                                                    : "resident bound");
  }
}

TEST(FormatBytes, GivesThreeSignificantDigitsAndADecimalUnit) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},           {999, "999 bytes"},     {1000, "1.00 kB"},
               {24600000000, "24.6 GB"}, {512000000, "512 MB"},  {999400000, "999 MB"},
               {999500000, "1.00 GB"},   {UINT64_MAX, "18.4 EB"}};
  for (const auto& c : cases) {
    char text[32];
    vt::format_bytes(c.bytes, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.bytes;
  }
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

// Writes a listing of v with the formatter for `level` to a temporary stream
// and returns its bytes.
std::string written_listing(vt::isa level, const std::vector<std::int32_t>& v, std::int32_t count) {
  std::FILE* out = std::tmpfile();
  EXPECT_TRUE(vt::write_listing_for(level, out, v.data(), count));
  std::string s(std::size_t(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(s.data(), 1, s.size(), out), s.size());
  std::fclose(out);
  return s;
}

// Each formatter behind write_listing, chosen by the level it is written for;
// a level this processor does not run is skipped.
class WriteListing : public vt_test::each_isa {};

TEST_P(WriteListing, IsBytewiseWhatPrintfWrites) {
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
  // Far past one buffer, so that its flushes fall at many offsets: uniform
  // 32-bit values (nearly all of nine or ten digits) and values of every
  // length alike.
  std::mt19937 engine(3);
  std::vector<std::int32_t> many(300000), every_length(300000);
  for (auto& x : many) x = static_cast<std::int32_t>(engine());
  for (auto& x : every_length)
    x = static_cast<std::int32_t>(engine()) >> static_cast<int>(engine() % 32);
  inputs.push_back(many);
  inputs.push_back(every_length);
  // Values of one to most_digits digits, the count of digits drawn first.
  const auto of_lengths = [&engine](std::size_t count, int most_digits) {
    std::vector<std::int32_t> v(count);
    for (auto& x : v) {
      std::int32_t bound = 1;
      for (auto digits = engine() % std::uint32_t(most_digits) + 1; digits > 0; --digits)
        bound *= 10;
      x = static_cast<std::int32_t>(engine() % std::uint32_t(bound));
    }
    return v;
  };
  // Both ends of every length below `bound`.
  const auto edges_below = [](std::int32_t bound) {
    std::vector<std::int32_t> v;
    for (std::int32_t power = 1; power <= bound; power *= 10)
      for (std::int32_t x : {power - 1, power, power + 1})
        if (x < bound) v.push_back(x);
    return v;
  };
  // Blocks of eight that all lie in [0, 10^8), formatted eight at a time
  // from avx2 up (by two byte compresses at avx512vbmi2), and in [0, 10^7),
  // whose texts fit eight bytes each (one compress): every length mixed
  // within a block, the edges of each length, and counts that leave a few
  // elements after the last block.
  for (std::int32_t bound : {100000000, 10000000}) {
    const std::vector<std::int32_t> edges = edges_below(bound);
    for (std::size_t size : {edges.size(), std::size_t(8), std::size_t(9), std::size_t(15)})
      inputs.emplace_back(edges.begin(), edges.begin() + std::ptrdiff_t(size));
  }
  inputs.push_back(of_lengths(300005, 8));
  inputs.push_back(of_lengths(300003, 7));
  // Blocks that all lie in [0, 10^4), formatted four digits to a lane at avx2.
  inputs.push_back(of_lengths(4003, 4));
  // Eight seven-digit texts, which fill the compress's 64 bytes, then a
  // block with 10^7 among short values, then a few past the last block.
  inputs.push_back({9999999, 9999999, 1000000, 9999999, 9999999, 9999999, 1000001, 9999999, 0, 1,
                    10000000, 9, 10, 99, 100, 9999999, 5, 10000000, 6});
  inputs.push_back(
      {9999, 1000, 999, 100, 99, 10, 9, 0, 9999, 9999, 9999, 9999, 9999, 9999, 9999, 9999});
  inputs.push_back(std::vector<std::int32_t>(16, 0));
  inputs.push_back(std::vector<std::int32_t>(24, 99999999));
  // Eight-digit values, nine bytes of text each, after two blocks of every
  // text length from 32 to 103 bytes: their blocks then meet the end of the
  // buffer at every offset, where a formatter's widest writes fall.
  for (std::int32_t length = 32; length < 32 + 72; ++length) {
    std::vector<std::int32_t> v;
    std::int32_t digits = length - 16;  // over the sixteen values, one to eight each
    for (std::int32_t left = 16; left > 0; --left) {
      const std::int32_t own = std::min(8, digits - (left - 1));
      std::int32_t value = 1;
      for (std::int32_t k = 1; k < own; ++k) value *= 10;
      v.push_back(value);
      digits -= own;
    }
    v.resize(v.size() + 10000, 12345678);
    inputs.push_back(v);
  }
  for (const auto& v : inputs)
    EXPECT_EQ(written_listing(GetParam(), v, static_cast<std::int32_t>(v.size())),
              printf_listing(v))
        << v.size() << " elements";
  EXPECT_EQ(written_listing(GetParam(), {5, 6}, -4), "\n");
}

INSTANTIATE_TEST_SUITE_P(, WriteListing, testing::ValuesIn(vt_test::every_isa()),
                         vt_test::isa_test_name);

TEST(WriteListingToAFullDevice, ReportsTheFailure) {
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

// A standard output that takes at most `room` bytes in all and at most
// `per_write` bytes of each write, and then comes back short, setting errno to
// `error` (0: no reason given) and returning `short_result`.
struct stingy_sink {
  std::size_t room, per_write;
  int error;
  ssize_t short_result;
  std::string taken;
};

ssize_t stingy_write(void* cookie, const char* data, std::size_t size) {
  auto* sink = static_cast<stingy_sink*>(cookie);
  const std::size_t take =
      std::min({size, sink->per_write, sink->room - std::min(sink->room, sink->taken.size())});
  sink->taken.append(data, take);
  if (take == size) return static_cast<ssize_t>(size);
  errno = sink->error;
  return take > 0 ? static_cast<ssize_t>(take) : sink->short_result;
}

TEST(Run, NamesAShortWriteAndNeverAStaleErrno) {
  // errno is ENOENT when the run starts, as a failed open earlier in the
  // process would leave it; a write that comes back short without a reason
  // must not report that.
  const std::string no_reason = "vornikel_tasphrine: cannot write standard output: short write\n";
  const std::string io_error =
      std::string("vornikel_tasphrine: cannot write standard output: ") + std::strerror(EIO) + "\n";
  const struct {
    const char* what;
    stingy_sink sink;
    const std::string& message;
  } cases[] = {
      {"nothing taken", {0, SIZE_MAX, 0, 0, {}}, no_reason},
      {"first listing cut", {5, SIZE_MAX, 0, 0, {}}, no_reason},
      {"second listing cut", {25, SIZE_MAX, 0, 0, {}}, no_reason},
      {"half of each write", {SIZE_MAX, 3, 0, 0, {}}, no_reason},
      {"timing line cut", {46, SIZE_MAX, 0, 0, {}}, no_reason},
      {"an error with its reason", {25, SIZE_MAX, EIO, -1, {}}, io_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stingy_sink sink = c.sink;
    char count[] = "10";
    std::FILE* in = fmemopen(count, 2, "r");
    std::FILE* out = fopencookie(&sink, "w", {nullptr, stingy_write, nullptr, nullptr});
    std::FILE* err = std::tmpfile();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    const char* argv[] = {"vornikel_tasphrine", "4", nullptr};
    errno = ENOENT;
    EXPECT_EQ(vt::run(2, argv, in, out, err), 1);
    std::rewind(err);
    char text[256] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, err);
    EXPECT_EQ(std::string(text, length), c.message);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
  }
}

}  // namespace
