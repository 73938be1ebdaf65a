#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "arrays/arrays.h"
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
      {3, {0, 0, 0}, {2, 3, 1}},                        // k == n in the last pass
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

TEST(Randomarr, EmptyOrNegativeCountWritesAndDrawsNothing) {
  for (std::int32_t count : {0, -1, INT32_MIN}) {
    vt_test::script_draws({});
    values v{42};
    vt::randomarr(v.data(), count);
    EXPECT_EQ(v, values{42});
    EXPECT_EQ(vt_test::draws_made(), 0);
  }
}

TEST(Randomarr, AlwaysYieldsAPermutation) {
  std::mt19937 engine(7);
  for (std::int32_t count : {2, 17, 1000}) {
    std::vector<int> draws(static_cast<std::size_t>(count));
    for (int& d : draws) d = static_cast<int>(engine() % (unsigned(RAND_MAX) + 1u));
    vt_test::script_draws(draws);
    values v(static_cast<std::size_t>(count));
    vt::randomarr(v.data(), count);
    std::sort(v.begin(), v.end());
    for (std::int32_t i = 0; i < count; ++i) ASSERT_EQ(v[std::size_t(i)], i + 1);
  }
}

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
  std::mt19937 engine(11);
  for (std::size_t size : {2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 64u, 100u, 1000u}) {
    values random(size), few(size);
    for (auto& x : random) x = static_cast<std::int32_t>(engine());
    for (auto& x : few) x = static_cast<std::int32_t>(engine() % 4);
    inputs.push_back(random);
    inputs.push_back(few);
  }
  return inputs;
}

TEST(InsertionSort, MatchesTheExchangeSortOnEveryInput) {
  for (const values& input : sort_inputs()) {
    values expected = input, got = input, via_sort = input;
    exchange_sort(expected);
    vt::insertion_sort(got.data(), static_cast<std::int32_t>(got.size()));
    vt::sort(via_sort.data(), static_cast<std::int32_t>(via_sort.size()));
    ASSERT_EQ(got, expected) << "size " << input.size();
    ASSERT_EQ(via_sort, expected) << "size " << input.size();
  }
}

TEST(InsertionSort, SortsOnlyTheGivenPrefix) {
  values v{3, 2, 1, 0};
  vt::insertion_sort(v.data(), 3);
  EXPECT_EQ(v, (values{1, 2, 3, 0}));
  vt::insertion_sort(v.data(), -5);
  EXPECT_EQ(v, (values{1, 2, 3, 0}));
}

}  // namespace
