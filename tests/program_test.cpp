// The whole program as a process: exact bytes, its errors, and its teams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "arrays/detail/config.h"
#include "output_format.h"
#include "process.h"
#include "program_checks.h"

namespace {

using vt_test::expect_complete_run;
using vt_test::expect_failure;
using vt_test::expected_first_listing;
using vt_test::expected_listings;
using vt_test::process_options;
using vt_test::process_result;
using vt_test::run_program;

using vt_test::usage_line;

TEST(Program, PrintsThePermutationTheSortedArrayAndTheTime) {
  const struct {
    std::int32_t n;
    const char* b;
  } cases[] = {{10, "4"},   {10, "3"},    {1, "1"},      {7, "7"},     {3, "5"},
               {1000, "1"}, {1000, "16"}, {5000, "100"}, {20000, "15"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " b=" << c.b);
    expect_complete_run(run_program({c.b}, std::to_string(c.n)), c.n);
  }
}

// The shuffle as literally stated, pass n = count - 1 down to 0 exchanging
// values[draw % count] and values[n], with the draws of the C library's rand
// from its unseeded state, each passed through `change`.
std::string literal_first_listing(std::int32_t count, int (*change)(int draw, int index)) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) v[std::size_t(i)] = i + 1;
  std::srand(1);  // the state of a rand never seeded
  for (std::int32_t n = count - 1, index = 1; n >= 0; --n, ++index)
    std::swap(v[std::size_t(change(std::rand(), index) % count)], v[std::size_t(n)]);
  return vt_test::listing(v);
}

TEST(Program, DrawsTheSequenceOfTheRandItRunsWith) {
  // The C library's rand, just past the draws checked against the copy of
  // its generator and on both sides of drawing the partners ahead of the
  // swaps (more than direct_max_count elements); and a rand preloaded in its
  // place (tests/preloaded_rand.cpp) that agrees with it for as many draws as
  // the program checks and then differs, alone and in a library that also
  // defines random_r.
  const auto unchanged = [](int draw, int) { return draw; };
  const auto preloaded = [](int draw, int index) {
    return index <= vt::checked_draws ? draw : draw ^ 1;
  };
  const char* const rand_alone = VT_PRELOADED_RAND;
  const char* const with_random_r = VT_PRELOADED_RAND_AND_RANDOM_R;
  const struct {
    std::int32_t n;
    const char* preload;
  } cases[] = {{vt::checked_draws + 1, nullptr},
               {1000, nullptr},
               {vt::direct_max_count + 1, nullptr},
               {200000, nullptr},
               {vt::checked_draws + 1, rand_alone},
               {200, rand_alone},
               {200000, rand_alone},
               {vt::checked_draws + 1, with_random_r},
               {200, with_random_r},
               {1000, with_random_r},
               {200000, with_random_r}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "n=" << c.n << " preloaded " << (c.preload ? c.preload : "-"));
    process_options options;
    options.input = std::to_string(c.n);
    if (c.preload != nullptr) {
      options.env.push_back(std::string("LD_PRELOAD=") + c.preload);
      // The address sanitizer's runtime would otherwise insist on coming first.
      if (vt_test::under_address_sanitizer) {
        const char* current = std::getenv("ASAN_OPTIONS");
        options.env.push_back(std::string("ASAN_OPTIONS=") + (current != nullptr ? current : "") +
                              ":verify_asan_link_order=0");
      }
    }
    const process_result r = run_program({"7"}, options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    const std::string expected =
        literal_first_listing(c.n, c.preload != nullptr ? +preloaded : +unchanged) +
        vt_test::sorted_listing(c.n);
    ASSERT_GE(r.out.size(), expected.size());
    EXPECT_TRUE(r.out.compare(0, expected.size(), expected) == 0);
  }
}

TEST(Program, SmallRunPrintsExactlyTheListingsThenOneTimingLine) {
  const process_result r = run_program({"4"}, "10\n");
  EXPECT_EQ(r.exit_status, 0);
  const std::string listings = expected_listings(10);
  ASSERT_GE(r.out.size(), listings.size()) << r.out;
  EXPECT_EQ(r.out.substr(0, listings.size()), listings);
  EXPECT_EQ(r.out.substr(listings.find('\n') + 1, listings.size() - listings.find('\n') - 1),
            "1 2 3 4 5 6 7 8 9 10 \n");
  // The seconds vary from run to run; the line's shape does not.
  EXPECT_TRUE(vt_test::is_timing_line(r.out.substr(listings.size()))) << r.out;
}

TEST(Program, EmptyAndNegativeCountsPrintTwoBareNewlines) {
  for (const char* input : {"0", "-5", "-2147483648"}) {
    SCOPED_TRACE(input);
    const process_result r = run_program({"3"}, input);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("\n\n" + vt_test::timing_line_pattern)))
        << r.out;
  }
}

TEST(Program, ReadsTheCountAsPercentDDoes) {
  for (const char* input : {"10 77", "  \n\t10\n", "+10", "10abc", "0010"}) {
    SCOPED_TRACE(input);
    expect_complete_run(run_program({"4"}, input), 10);
  }
}

TEST(Program, TrailingLettersAndExtraArgumentsChangeNothing) {
  const process_result plain = run_program({"3"}, "50");
  const process_result noisy = run_program({"3abc", "x", "7"}, "50");
  expect_complete_run(noisy, 50);
  const auto listings_end = expected_listings(50).size();
  EXPECT_EQ(plain.out.substr(0, listings_end), noisy.out.substr(0, listings_end));
}

TEST(Program, WithoutArgumentPrintsUsageAndReadsNothing) {
  const process_result r = run_program({}, "10\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usage_line);
  EXPECT_EQ(r.input_consumed, 0);
}

TEST(Program, RejectsAThreadCountItCannotUse) {
  const struct {
    const char* argument;
    const char* mentions;
  } cases[] = {{"abc", "number"},         {"", "number"},
               {"-", "number"},           {"0", "at least 1"},
               {"-3", "at least 1"},      {"00", "at least 1"},
               {"2147483648", "at most"}, {"99999999999999999999", "at most"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const process_result r = run_program({c.argument}, "10");
    expect_failure(r, c.mentions);
    EXPECT_NE(r.err.find("thread_count"), std::string::npos);
    EXPECT_EQ(r.err.substr(r.err.size() - usage_line.size()), usage_line);
    EXPECT_EQ(r.input_consumed, 0);
  }
}

TEST(Program, EchoesAShortEscapedPrefixOfAnArgumentItRejects) {
  // An escape sequence that would clear the terminal, then 100 KB.
  const std::string argument = "\x1b[2J" + std::string(100000, 'x');
  const process_result r = run_program({argument}, "10");
  expect_failure(r, "number");
  EXPECT_EQ(r.err, vt_test::message_prefix + "thread_count must be a number, not '\\x1b[2J" +
                       std::string(36, 'x') + "'...\n" + usage_line);
}

TEST(Program, RejectsInputWithoutAnElementCountInRange) {
  const struct {
    const char* input;
    const char* mentions;
  } cases[] = {{"", "element count"},
               {"abc", "element count"},
               {"-", "element count"},
               {"   ", "element count"},
               {"2147483648", "between"},
               {"-2147483649", "between"},
               {"99999999999999999999", "between"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    expect_failure(run_program({"4"}, c.input), c.mentions);
  }
}

TEST(Program, IsCorrectWhateverTeamTheRuntimeGrants) {
  const std::vector<std::vector<std::string>> environments{
      {"OMP_THREAD_LIMIT=1"},
      {"OMP_THREAD_LIMIT=2"},
      {"OMP_DYNAMIC=true"},
      {"OMP_WAIT_POLICY=passive", "OMP_THREAD_LIMIT=3"},
  };
  for (const auto& env : environments)
    for (const char* b : {"1", "7", "64"}) {
      SCOPED_TRACE(env[0] + " b=" + b);
      process_options options;
      options.input = "3000";
      options.env = env;
      // Standard error stays empty: the request never exceeds the runtime's
      // thread limit, which libomp (the clang builds) would warn about.
      expect_complete_run(run_program({b}, options), 3000);
    }
}

TEST(Program, SortsWithBucketCountsFarFromTheElementCount) {
  // The engine's tests sort these; here the memory check must admit them and
  // the listings come out whole.
  const struct {
    const char* name;
    const char* b;
    std::int32_t n;
  } cases[] = {
      {"far more buckets than threads or elements", "200000", 10},
      {"buckets times elements past 32 bits", "2500", 1000000},  // 2.5e9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_complete_run(run_program({c.b}, std::to_string(c.n)), c.n);
  }
}

TEST(Program, ReportsAnAllocationThatFails) {
  const unsigned long limit = 1ul << 30;  // 1 GiB
  const struct {
    const char* b;
    std::int32_t n;
    const char* what;
  } cases[] = {
      {"1", 500000000, "the array"},            // 2 GB
      {"4", INT32_MAX, "the array"},            // 8.6 GB
      {"1000", 1000000, "the bucket stores"},   // 4 GB
      {"2147483647", 10, "the bucket tables"},  // 26 GB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " b=" << c.b << " n=" << c.n);
    // Under a sanitizer memory is limited through its allocator, which the
    // stores bypass: they are mapped directly. The plain build covers them.
    const bool sanitized = vt_test::under_sanitizer;
    if (sanitized && std::string(c.what) == "the bucket stores") continue;
    process_options options;
    options.input = std::to_string(c.n);
    options.env = {"OMP_THREAD_LIMIT=1"};
    vt_test::limit_memory(options, limit);
    const process_result r = run_program({c.b}, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.signal, 0);
    const std::string err = vt_test::without_refusal_warnings(r.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const bool refused_up_front = err.find(" needed, ") != std::string::npos;
    if (!sanitized) {
      // The address-space limit is seen before anything is written.
      EXPECT_EQ(err.rfind(vt_test::message_prefix + "cannot allocate " + c.what, 0), 0u) << err;
      EXPECT_TRUE(refused_up_front) << err;
      EXPECT_EQ(r.out, "");
    } else if (refused_up_front) {
      // A sanitizer's allocator limit is not; free memory that ran short
      // first refuses the run up front, at whichever array it ran out.
      EXPECT_EQ(err.rfind(vt_test::message_prefix + "cannot allocate the ", 0), 0u) << err;
      EXPECT_EQ(r.out, "");
    } else {
      // Else the allocation itself fails, a bucket array once the
      // permutation is out.
      EXPECT_EQ(err.rfind(vt_test::message_prefix + "cannot allocate " + c.what, 0), 0u) << err;
      const bool array_failed = std::string(c.what) == "the array";
      EXPECT_EQ(r.out, array_failed ? "" : expected_first_listing(c.n));
    }
  }
}

TEST(Program, ReportsStandardOutputThatCannotBeWritten) {
  for (const char* n : {"10", "0", "100000"}) {
    SCOPED_TRACE(n);
    process_options options;
    options.input = n;
    options.stdout_path = "/dev/full";
    const process_result r = run_program({"4"}, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err.rfind(vt_test::message_prefix + "cannot write standard output", 0), 0u)
        << r.err;
  }
}

// An override without '=' once matched, and so dropped, every entry of the
// environment; now it stops the test that gave it.
TEST(ProcessDeathTest, AnEnvironmentOverrideWithoutEqualsSignEndsTheTest) {
  process_options options;
  options.env = {"OMP_NUM_THREADS"};
  EXPECT_DEATH(run_program({"3"}, options), "has no '='");
}

}  // namespace
