#include "arrays/arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "arrays/cpu.h"
#include "arrays/detail/additive_generator.h"
#include "arrays/detail/config.h"
#include "arrays/detail/insertion_kernels.h"
#include "arrays/detail/remainders.h"
#include "isa_levels.h"
#include "scripted_random_draw.h"

namespace {

using values = std::vector<std::int32_t>;

TEST(Swap, ExchangesTwoElementsAndLeavesOneAlone) {
  values v{7, -3};
  vt::swap(&v[0], &v[1]);
  EXPECT_EQ(v, (values{-3, 7}));
  vt::swap(&v[1], &v[1]);
  EXPECT_EQ(v, (values{-3, 7}));
}

struct shuffle_case {
  std::int32_t count;
  std::vector<int> draws;
  values expected;
};

TEST(Randomarr, FollowsTheDrawsOnePassEachFromTheTop) {
  const shuffle_case cases[] = {
      {1, {0}, {1}},
      {1, {12345}, {1}},
      {4, {1, 6, 3, 2}, {3, 2, 1, 4}},
      {5, {7, 2, 9, 4, 3}, {5, 4, 3, 1, 2}},
      {3, {0, 0, 0}, {2, 3, 1}},                       // k == n in the last pass
      {3, {RAND_MAX, RAND_MAX, RAND_MAX}, {3, 1, 2}},  // RAND_MAX % 3 == 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    vt_test::script_draws(c.draws);
    values v(std::size_t(c.count), -1);
    vt::randomarr(v.data(), c.count);
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(vt_test::draws_made(), c.count);
  }
}

// The shuffle as literally stated, on the given draws: pass n = count - 1
// down to 0 exchanges values[draw % count] and values[n].
values literal_shuffle(std::int32_t count, const std::vector<int>& draws) {
  values v(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) v[std::size_t(i)] = i + 1;
  for (std::int32_t n = count - 1; n >= 0; --n)
    std::swap(v[std::size_t(draws[std::size_t(count - 1 - n)] % count)], v[std::size_t(n)]);
  return v;
}

TEST(Randomarr, MatchesTheLiteralShuffleOnLongScripts) {
  // Small counts, counts on both sides of the switch to drawing partners
  // ahead (direct_max_count) and one far past it; draws over the whole of
  // 0..RAND_MAX, its ends included, so that every remainder is checked
  // against the division's. Each result is also a permutation of 1..count, which holds
  // whatever the reference does.
  constexpr std::int32_t direct = vt::direct_max_count;
  std::mt19937 engine(13);
  for (std::int32_t count : {1, 2, 17, 33, 1000, direct, direct + 1, direct + 32, 1000003}) {
    SCOPED_TRACE(count);
    std::vector<int> draws(static_cast<std::size_t>(count));
    for (int& d : draws) d = static_cast<int>(engine() % (unsigned(RAND_MAX) + 1u));
    draws[0] = RAND_MAX;
    draws.back() = 0;
    draws[draws.size() / 2] = RAND_MAX - 1;
    vt_test::script_draws(draws);
    values v(static_cast<std::size_t>(count), -1);
    vt::randomarr(v.data(), count);
    ASSERT_EQ(v, literal_shuffle(count, draws));
    EXPECT_EQ(vt_test::draws_made(), count);
    std::sort(v.begin(), v.end());
    for (std::int32_t i = 0; i < count; ++i) ASSERT_EQ(v[std::size_t(i)], i + 1);
  }
}

TEST(Randomarr, EmptyOrNegativeCountWritesAndDrawsNothing) {
  for (std::int32_t count : {0, -1, INT32_MIN}) {
    vt_test::script_draws({});
    values v{42};
    vt::randomarr(v.data(), count);
    EXPECT_EQ(v, values{42});
    EXPECT_EQ(vt_test::draws_made(), 0);
  }
}

// The copy of rand's generator at each level, against rand itself: the C
// library's first `count` values from its unseeded state.
std::vector<int> rand_values(std::size_t count) {
  std::srand(1);
  std::vector<int> v(count);
  for (int& x : v) x = std::rand();
  return v;
}

class DrawKernel : public vt_test::each_isa {
 protected:
  void SetUp() override {
    each_isa::SetUp();
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the copy is of glibc's generator";
#endif
  }
  static void draw(vt::additive_generator& g, int* out, std::int32_t count) {
    vt::isa_levels[int(GetParam())].draw(g, out, count);
  }
};

// Counts on both sides of one, two and four blocks of sixteen, and large ones.
const std::int32_t draw_counts[] = {0,  1,  2,  15,  16,  17,  31,   32,     33,     34,
                                    63, 64, 65, 255, 256, 257, 1000, 100003, 1000003};

TEST_P(DrawKernel, DrawsRandsValuesFromTheStart) {
  const std::vector<int> expected = rand_values(1000003);
  vt::additive_generator g, scalar;
  for (std::int32_t count : draw_counts) {
    SCOPED_TRACE(count);
    // Guards past the end, which a block of sixteen would reach.
    std::vector<int> got(static_cast<std::size_t>(count) + 16, -1);
    std::vector<int> by_scalar(static_cast<std::size_t>(count));
    vt::seed_with_one(g);
    draw(g, got.data(), count);
    vt::seed_with_one(scalar);
    vt::draw_scalar(scalar, by_scalar.data(), count);
    ASSERT_TRUE(std::equal(by_scalar.begin(), by_scalar.end(), expected.begin()));
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + count, expected.begin()));
    EXPECT_EQ(
        got.end() - std::find_if(got.begin() + count, got.end(), [](int x) { return x != -1; }), 0);
  }
}

TEST_P(DrawKernel, GoesOnAcrossCallsOfEveryCount) {
  // One sequence in calls of every count in turn, twice, so that each call
  // begins at a different place within a block of sixteen.
  std::vector<int> got;
  vt::additive_generator g;
  vt::seed_with_one(g);
  for (int round = 0; round < 2; ++round) {
    for (std::int32_t count : draw_counts) {
      const std::size_t begin = got.size();
      got.resize(begin + std::size_t(count));
      draw(g, got.data() + begin, count);
    }
  }
  ASSERT_EQ(got, rand_values(got.size()));
}

INSTANTIATE_TEST_SUITE_P(, DrawKernel, testing::ValuesIn(vt_test::every_isa()),
                         vt_test::isa_test_name);

// Each level's remainders against the division's, over divisors from 1 to
// 2^32 - 1 and values at both ends of each, in runs of every length around
// a register's eight lanes; what lies past the run stays as it was.
class RemainderKernel : public vt_test::each_isa {};

TEST_P(RemainderKernel, MatchesTheDivisionsRemainder) {
  const std::uint32_t divisors[] = {
      1u, 2u, 3u, 7u, 1000u, 131072u, 131073u, 10000000u, 2147483646u, 2147483647u, 4294967295u};
  std::mt19937 engine(11);
  for (const std::uint32_t d : divisors) {
    SCOPED_TRACE(d);
    std::vector<std::uint32_t> picked = {0u,          1u,          2u,          d - 1u,
                                         d,           d + 1u,      2u * d - 1u, 2u * d,
                                         2147483646u, 2147483647u, 2147483648u, 4294967295u};
    while (picked.size() < 1003) picked.push_back(static_cast<std::uint32_t>(engine()));
    std::vector<int> input(picked.size());
    std::transform(picked.begin(), picked.end(), input.begin(),
                   [](std::uint32_t x) { return static_cast<int>(x); });
    const vt::remainder_divider divider = vt::make_remainder_divider(d);
    for (std::int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 1003}) {
      std::vector<int> got = input;
      vt::isa_levels[int(GetParam())].remainders(got.data(), count, divider);
      for (std::size_t k = 0; k < got.size(); ++k) {
        const std::uint32_t want = k < std::size_t(count) ? picked[k] % d : picked[k];
        ASSERT_EQ(static_cast<std::uint32_t>(got[k]), want) << "count " << count << " index " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, RemainderKernel, testing::ValuesIn(vt_test::every_isa()),
                         vt_test::isa_test_name);

// The literal exchange-of-neighbours insertion sort, as the reference.
void exchange_sort(values& v) {
  for (std::size_t i = 1; i < v.size(); ++i)
    for (std::size_t j = i; j > 0 && v[j] < v[j - 1]; --j) std::swap(v[j], v[j - 1]);
}

std::vector<values> sort_inputs() {
  std::vector<values> inputs{
      {},
      {5},
      {3, 1, 2},
      {1, 2, 3, 4, 5, 6, 7, 8, 9},
      {9, 8, 7, 6, 5, 4, 3, 2, 1},
      {2, 2, 1, 1, 2, 1},
      {INT32_MAX, INT32_MIN, 0, -1, INT32_MAX, INT32_MIN},
  };
  // Sizes on both sides of the vector kernels' block (4, 8, 16) and wide-trip
  // (16, 32, 64) lengths, and past the prefix from which the AVX-512 kernel
  // aligns its stores; the extremes decide where a signed compare goes wrong.
  static_assert(4500 > vt::aligned_stores_from, "the longest size reaches the aligned stores");
  const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  std::mt19937 engine(11);
  for (std::size_t size : {2u,  3u,  4u,  5u,  7u,  8u,   9u,   15u,  16u,  17u,   31u,   32u,
                           33u, 40u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 1000u, 3001u, 4500u}) {
    values random(size), few(size), edges(size), ascending(size), descending(size);
    for (auto& x : random) x = static_cast<std::int32_t>(engine());
    for (auto& x : few) x = static_cast<std::int32_t>(engine() % 4);
    for (auto& x : edges) x = extremes[engine() % 7];
    for (std::size_t k = 0; k < size; ++k) {
      ascending[k] = static_cast<std::int32_t>(k) - 5;
      descending[k] = INT32_MAX - static_cast<std::int32_t>(k);
    }
    for (values* v : {&random, &few, &edges, &ascending, &descending}) inputs.push_back(*v);
    inputs.push_back(values(size, 7));
  }
  return inputs;
}

// The entry the buckets are sorted through; each kernel behind it is checked
// on the same inputs by InsertionKernel.
TEST(Sort, MatchesTheExchangeSortOnEveryInput) {
  for (const values& input : sort_inputs()) {
    values expected = input, got = input;
    exchange_sort(expected);
    vt::sort(got.data(), static_cast<std::int32_t>(got.size()));
    ASSERT_EQ(got, expected) << "size " << input.size();
  }
}

TEST(InsertionSort, SortsOnlyTheGivenPrefix) {
  values v{3, 2, 1, 0};
  vt::insertion_sort(v.data(), 3);
  EXPECT_EQ(v, (values{1, 2, 3, 0}));
  vt::insertion_sort(v.data(), -5);
  EXPECT_EQ(v, (values{1, 2, 3, 0}));
}

// The flags of /proc/cpuinfo that each level's instructions need, by the
// level's name: the kernel's own list, independent of the program's
// detection. A level runs where it and every level below it have theirs.
struct level_flags {
  const char* level;
  std::vector<std::string> flags;
};
const level_flags cpuinfo_flags[] = {
    {"scalar", {}},
    {"sse2", {"sse2"}},
    {"avx2", {"avx2"}},
    {"avx512", {"avx512f"}},
    {"avx512vbmi2", {"avx512bw", "avx512_vbmi2"}},
};

TEST(IsaLevels, EachRunsWhereCpuinfoListsItsFlags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  std::set<std::string> present;
  std::istringstream words(line.substr(line.find(':') + 1));
  for (std::string word; words >> word;) present.insert(word);

  bool runs = true;
  for (int k = 0; k < int(vt::isa::count); ++k) {
    const std::string name = vt::isa_levels[k].name;
    const auto entry = std::find_if(std::begin(cpuinfo_flags), std::end(cpuinfo_flags),
                                    [&](const level_flags& f) { return name == f.level; });
    ASSERT_NE(entry, std::end(cpuinfo_flags)) << name << " needs its flags in this test";
    for (const std::string& flag : entry->flags) runs = runs && present.count(flag) != 0;
    EXPECT_EQ(vt::runs_here(vt::isa(k)), runs) << name;
  }
}

// insertion_sort at each level: the level's kernel, then groups; a level this
// processor does not run is skipped.
class InsertionKernel : public vt_test::each_isa {
 protected:
  static void sort(std::int32_t* first, std::int32_t count) {
    vt::insertion_sort_for(GetParam(), first, count);
  }
};

TEST_P(InsertionKernel, MatchesTheExchangeSortOnEveryInput) {
  for (const values& input : sort_inputs()) {
    values expected = input, got = input;
    exchange_sort(expected);
    sort(got.data(), static_cast<std::int32_t>(got.size()));
    ASSERT_EQ(got, expected) << "size " << input.size();
  }
}

TEST_P(InsertionKernel, WritesNothingOutsideTheRange) {
  // Guards on both sides, each with the value that would move into the range
  // if a block reached past that end: the greatest below it, the least above.
  // The array begins at every offset within 64 bytes, since the kernels align
  // their stores to the addresses they meet.
  constexpr std::size_t guard = 40;
  std::mt19937 engine(5);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t size : {1u, 6u, 8u, 9u, 16u, 17u, 33u, 70u, 129u, 301u, 4500u, 6300u}) {
      const std::size_t begin = guard + offset;
      values buffer(begin + size + guard);
      for (std::size_t k = 0; k < begin; ++k) buffer[k] = INT32_MAX;
      for (std::size_t k = 0; k < guard; ++k) buffer[begin + size + k] = INT32_MIN;
      for (std::size_t k = 0; k < size; ++k)
        buffer[begin + k] = static_cast<std::int32_t>(engine() % 50);
      values expected = buffer;
      std::sort(expected.begin() + std::ptrdiff_t(begin),
                expected.begin() + std::ptrdiff_t(begin + size));
      sort(buffer.data() + begin, static_cast<std::int32_t>(size));
      ASSERT_EQ(buffer, expected) << "size " << size << " offset " << offset;
    }
  }
}

TEST_P(InsertionKernel, SortsOnBothSidesOfItsSwitchToGroups) {
  // Sizes around the prefix where the kernel starts inserting groups and
  // around the first and second group past it (a short last group included);
  // few distinct values put many equal ones in every gap, a descending run
  // moves the whole prefix every pass, an ascending one nothing.
  const std::int32_t from = vt::isa_levels[int(GetParam())].groups_from;
  const std::int32_t group = vt::isa_levels[int(GetParam())].group;
  std::mt19937 engine(17);
  for (std::int32_t size : {from - 1, from, from + 1, from + group - 1, from + group,
                            from + group + 1, from + 2 * group + 37}) {
    const auto length = static_cast<std::size_t>(size);
    values random(length), few(length), descending(length), ascending(length);
    for (std::size_t k = 0; k < length; ++k) {
      random[k] = static_cast<std::int32_t>(engine());
      few[k] = static_cast<std::int32_t>(engine() % 3) - 1;
      descending[k] = size - static_cast<std::int32_t>(k);
      ascending[k] = static_cast<std::int32_t>(k);
    }
    for (const values* input : {&random, &few, &descending, &ascending}) {
      values expected = *input, got = *input;
      std::sort(expected.begin(), expected.end());
      sort(got.data(), size);
      ASSERT_EQ(got, expected) << "size " << size;
    }
  }
}

// Each level's group insertion on its own, over its own group size.
class InsertGroups : public vt_test::each_isa {};

TEST_P(InsertGroups, InsertsTheRestIntoTheSortedPrefix) {
  // (sorted, count): no prefix, a prefix of one, the whole range already
  // sorted, a count below the prefix (nothing to do), several groups with a
  // short last one, and groups on both sides of the prefix from which the
  // AVX-512 groups double.
  struct grouping {
    std::int32_t sorted, count;
  };
  const vt::isa_level& level = vt::isa_levels[int(GetParam())];
  const std::int32_t group = level.group;
  const std::int32_t longer = vt::avx512_long_groups_from;
  const grouping cases[] = {{0, 0},
                            {0, 1},
                            {0, 300},
                            {1, 2},
                            {1, group + 1},
                            {5, 5},
                            {5, 3},
                            {200, 200 + 3 * group + 1},
                            {longer - group / 2, longer + 5 * group + 3}};
  std::mt19937 engine(19);
  for (const grouping& c : cases) {
    SCOPED_TRACE(testing::Message() << "sorted " << c.sorted << " count " << c.count);
    values v(std::size_t(std::max(c.sorted, c.count)) + 1);
    for (auto& x : v) x = static_cast<std::int32_t>(engine() % 1000) - 500;
    std::sort(v.begin(), v.begin() + c.sorted);
    v.back() = INT32_MIN;  // past the range, so it must stay put
    values expected = v;
    std::sort(expected.begin(), expected.begin() + std::max(c.sorted, c.count));
    level.groups(v.data(), c.sorted, c.count);
    ASSERT_EQ(v, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(, InsertGroups, testing::ValuesIn(vt_test::every_isa()),
                         vt_test::isa_test_name);

INSTANTIATE_TEST_SUITE_P(, InsertionKernel, testing::ValuesIn(vt_test::every_isa()),
                         vt_test::isa_test_name);

}  // namespace
