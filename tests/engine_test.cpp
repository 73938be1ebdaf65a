#include <gtest/gtest.h>
#include <omp.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "driver/memory_check.h"
#include "engine/bucket_sort.h"
#include "engine/detail/config.h"
#include "engine/detail/steps.h"

namespace {

using values = std::vector<std::int32_t>;

values span_of(const std::int32_t* first, std::int32_t count) {
  return count > 0 ? values(first, first + count) : values{};
}

// Limit of bucket i as the plain formula gives it, in 64 bits.
std::int64_t reference_limit(std::int64_t i, std::int64_t n, std::int64_t b) {
  return (i + 1) * n / b;
}

// The literal bucket sort: linear scan for the lowest bucket whose limit is
// not below the value, a stable sort per bucket, and the runs gathered at
// their offsets.
struct literal_result {
  values arr, limits, counts, offsets;
};
literal_result literal_bucket_sort(values arr, std::int32_t n, std::int32_t b) {
  literal_result r;
  for (std::int32_t i = 0; i < b; ++i)
    r.limits.push_back(static_cast<std::int32_t>(reference_limit(i, n, b)));
  std::vector<values> buckets(static_cast<std::size_t>(b));
  for (std::int32_t p = 0; p < n; ++p)
    for (std::int32_t j = 0; j < b; ++j)
      if (arr[std::size_t(p)] <= r.limits[std::size_t(j)]) {
        buckets[std::size_t(j)].push_back(arr[std::size_t(p)]);
        break;
      }
  std::int32_t total = 0;
  for (auto& bucket : buckets) {
    std::stable_sort(bucket.begin(), bucket.end());
    std::copy(bucket.begin(), bucket.end(), arr.begin() + total);
    r.counts.push_back(static_cast<std::int32_t>(bucket.size()));
    r.offsets.push_back(total);
    total += static_cast<std::int32_t>(bucket.size());
  }
  r.arr = arr;
  return r;
}

// bucket_sort of arr[0, n) with b buckets and the team the program requests
// for them, team_size_for(b).
vt::allocation_failure sort_as_the_program(values& arr, std::int32_t n, std::int32_t b,
                                           vt::bucket_arrays* arrays) {
  return vt::bucket_sort(arr.data(), n, b, vt::team_size_for(b), arrays);
}

// Sorts input with n and b and checks arr, counts and offsets against the
// literal sort.
void expect_literal_result(const values& input, std::int32_t n, std::int32_t b) {
  const literal_result expected = literal_bucket_sort(input, n, b);
  values arr = input;
  vt::bucket_arrays a;
  ASSERT_EQ(sort_as_the_program(arr, n, b, &a).what, nullptr);
  EXPECT_EQ(arr, expected.arr);
  EXPECT_EQ(span_of(a.counts, b), expected.counts);
  EXPECT_EQ(span_of(a.offsets, b), expected.offsets);
  vt::release_bucket_arrays(&a);
}

values shuffled(std::int32_t n, unsigned seed) {
  values v(std::size_t(std::max(n, 0)));
  std::iota(v.begin(), v.end(), 1);
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  return v;
}

struct table_case {
  std::int32_t n, b;
  values limits, counts, offsets;
};

TEST(BucketSort, WorkedExamplesGiveTheirLimitsCountsAndOffsets) {
  const table_case cases[] = {
      {10, 3, {3, 6, 10}, {3, 3, 4}, {0, 3, 6}},
      {10, 4, {2, 5, 7, 10}, {2, 3, 2, 3}, {0, 2, 5, 7}},
      {3, 5, {0, 1, 1, 2, 3}, {0, 1, 0, 1, 1}, {0, 0, 1, 1, 2}},
      {7, 7, {1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6}},
      {5, 1, {5}, {5}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " b=" << c.b);
    values arr = shuffled(c.n, 3);
    vt::bucket_arrays a;
    ASSERT_EQ(sort_as_the_program(arr, c.n, c.b, &a).what, nullptr);
    EXPECT_EQ(span_of(a.limits, c.b), c.limits);
    EXPECT_EQ(span_of(a.counts, c.b), c.counts);
    EXPECT_EQ(span_of(a.offsets, c.b), c.offsets);
    EXPECT_TRUE(std::is_sorted(arr.begin(), arr.end()));
    vt::release_bucket_arrays(&a);
  }
}

TEST(StoreStride, RoundsUpToWholePagesWhereThatFitsInThirtyTwoBits) {
  const auto page = static_cast<std::int32_t>(sysconf(_SC_PAGESIZE) / 4);
  const std::int32_t last_whole = INT32_MAX / page * page;  // the greatest whole count of pages
  const struct {
    std::int32_t n, stride;
  } cases[] = {{INT32_MIN, 0},
               {-1, 0},
               {0, 0},
               {1, page},
               {page, page},
               {page + 1, 2 * page},
               {1000000, 1000000 + (page - 1000000 % page) % page},
               {last_whole, last_whole},
               {last_whole + 1, last_whole + 1},
               {INT32_MAX, INT32_MAX}};
  for (const auto& c : cases) EXPECT_EQ(vt::store_stride(c.n), c.stride) << "n=" << c.n;
}

TEST(PrepareBuckets, EveryStoreBeginsOnAPageAndHoldsItsElementsInInputOrder) {
  // Direct writes and the gathered ones (700 to 8192 buckets with 32 elements
  // each at least), stores of under a page and of several, and a count of one
  // page exactly.
  const auto page_bytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto page = static_cast<std::int32_t>(page_bytes / 4);
  const struct {
    std::int32_t n, b;
  } cases[] = {{1, 3}, {page, 2}, {page + 1, 2}, {3000, 7}, {40000, 1000}, {300000, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " b=" << c.b);
    const values arr = shuffled(c.n, 5);
    vt::bucket_arrays a;
    ASSERT_EQ(vt::prepare_buckets(arr.data(), c.n, c.b, &a).what, nullptr);
    EXPECT_GE(a.capacity, c.n);
    EXPECT_EQ(a.capacity % page, 0);
    std::vector<std::int64_t> limits(std::size_t(c.b));
    for (std::int32_t i = 0; i < c.b; ++i) limits[std::size_t(i)] = reference_limit(i, c.n, c.b);
    std::vector<values> expected(std::size_t(c.b));
    for (std::int32_t value : arr)  // the lowest bucket whose limit is not below the value
      expected[std::size_t(std::lower_bound(limits.begin(), limits.end(), value) - limits.begin())]
          .push_back(value);
    for (std::int32_t i = 0; i < c.b; ++i) {
      const std::int32_t* store = a.stores + std::size_t(i) * std::size_t(a.capacity);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(store) % page_bytes, 0u) << "store " << i;
      ASSERT_EQ(span_of(store, a.counts[i]), expected[std::size_t(i)]) << "store " << i;
    }
    vt::release_bucket_arrays(&a);
  }
}

TEST(BucketSort, EmptyAndNegativeCountsTouchNothing) {
  for (std::int32_t n : {0, -1, -7, INT32_MIN}) {
    for (std::int32_t b : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " b=" << b);
      values arr{99};
      vt::bucket_arrays a;
      ASSERT_EQ(sort_as_the_program(arr, n, b, &a).what, nullptr);
      EXPECT_EQ(arr, values{99});
      EXPECT_EQ(span_of(a.counts, b), values(std::size_t(b), 0));
      EXPECT_EQ(span_of(a.offsets, b), values(std::size_t(b), 0));
      for (std::int32_t i = 0; i < b; ++i) EXPECT_EQ(a.limits[i], reference_limit(i, n, b));
      vt::release_bucket_arrays(&a);
    }
  }
}

TEST(BucketSort, MatchesTheLiteralSortOverManySizesAndBucketCounts) {
  for (std::int32_t n : {1, 2, 5, 10, 33, 100, 1000, 5000}) {
    for (std::int32_t b : {1, 2, 3, 4, 7, 15, 16, 64, 999, 5000}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " b=" << b);
      expect_literal_result(shuffled(n, unsigned(n * 31 + b)), n, b);
      if (HasFailure()) return;  // the first mismatching case says enough
    }
  }
}

TEST(BucketSort, ValuesOutsideOneToNGoWhereTheLinearScanPutsThem) {
  // Below 1 goes to bucket 0; above n goes nowhere, leaving the tail of arr as it was.
  const values input{4, 0, 9, -3, 2, 6, 6, INT32_MAX, 1, INT32_MIN};
  const auto n = static_cast<std::int32_t>(input.size());
  for (std::int32_t b : {1, 3, 20}) {
    SCOPED_TRACE(b);
    expect_literal_result(input, n, b);
  }
}

TEST(BucketSort, SortsCorrectlyWhenTheTeamIsSmallerThanRequested) {
  // Inside an active region with nesting off, the sort's region gets a team
  // of one: every bucket then falls in thread 0's block. A region of the
  // test's own, requesting as many threads as the sort does, shows that the
  // team is one; the setting is restored for the tests that follow.
  const int levels_before = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
  constexpr std::int32_t buckets = 7;
  bool all_sorted = true;
  int largest_inner_team = 0;
#pragma omp parallel num_threads(2) reduction(&& : all_sorted) reduction(max : largest_inner_team)
  {
#pragma omp parallel num_threads(buckets)
    {
#pragma omp single
      largest_inner_team = omp_get_num_threads();
    }
    values arr = shuffled(3000, unsigned(omp_get_thread_num()));
    vt::bucket_arrays a;
    all_sorted = sort_as_the_program(arr, 3000, buckets, &a).what == nullptr &&
                 std::is_sorted(arr.begin(), arr.end()) && arr.front() == 1 && arr.back() == 3000;
    vt::release_bucket_arrays(&a);
  }
  omp_set_max_active_levels(levels_before);
  EXPECT_EQ(largest_inner_team, 1);
  EXPECT_TRUE(all_sorted);
}

TEST(BucketSort, FarMoreBucketsThanThreadsOrElements) {
  for (std::int32_t b : {vt::detail::max_team_size + 1, 200000}) {
    values arr = shuffled(10, 5);
    vt::bucket_arrays a;
    ASSERT_EQ(sort_as_the_program(arr, 10, b, &a).what, nullptr);
    EXPECT_EQ(arr, (values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(a.offsets[b - 1], 9);
    vt::release_bucket_arrays(&a);
  }
}

// A block of buckets given as runs that already lie at their offsets is
// sorted where it lies; one given as stores is sorted and copied to the
// offsets. Either way nothing outside the block's runs is written.
TEST(SortBlockInto, SortsRunsInPlaceOrStoresIntoPlaceAndNothingElse) {
  constexpr std::int32_t untouched = -1;
  const struct {
    values counts;
    std::int32_t block;  // the first `block` buckets are sorted
  } cases[] = {
      {{3, 0, 4, 1}, 4}, {{5, 2, 6}, 2}, {{0, 0}, 2}, {{7}, 1}, {{2, 3}, 0}, {{300, 1, 0, 250}, 3},
  };
  for (const auto& c : cases) {
    const auto b = static_cast<std::int32_t>(c.counts.size());
    values offsets(c.counts.size());
    vt::compute_offsets(c.counts.data(), b, offsets.data());
    const std::int32_t total = offsets.back() + c.counts.back();
    const std::int32_t covered =
        c.block > 0 ? offsets[std::size_t(c.block - 1)] + c.counts[std::size_t(c.block - 1)] : 0;
    const values input = shuffled(total, unsigned(total + c.block));
    // Sorted within each of the block's runs, the rest as it was.
    values expected = input;
    for (std::int32_t i = 0; i < c.block; ++i)
      std::sort(expected.begin() + offsets[std::size_t(i)],
                expected.begin() + offsets[std::size_t(i)] + c.counts[std::size_t(i)]);
    SCOPED_TRACE(testing::Message() << b << " buckets, block of " << c.block);

    const std::int32_t team = vt::team_size_for(std::max(c.block, 1));
    values runs = input;
    vt::sort_block_into(runs.data(), {c.block, c.counts.data(), offsets.data(), nullptr, 0}, team);
    EXPECT_EQ(runs, expected) << "runs";

    // The same buckets as stores of capacity `total`, into a result that
    // holds only the sentinel.
    values stores(std::size_t(b) * std::size_t(std::max(total, 1)), untouched);
    for (std::int32_t i = 0; i < b; ++i)
      std::copy(input.begin() + offsets[std::size_t(i)],
                input.begin() + offsets[std::size_t(i)] + c.counts[std::size_t(i)],
                stores.begin() + std::ptrdiff_t(i) * std::max(total, 1));
    values result(std::size_t(total), untouched);
    vt::sort_block_into(
        result.data(),
        {c.block, c.counts.data(), offsets.data(), stores.data(), std::max(total, 1)}, team);
    values expected_result(std::size_t(total), untouched);
    std::copy(expected.begin(), expected.begin() + covered, expected_result.begin());
    EXPECT_EQ(result, expected_result) << "stores";
  }
}

// Zero-filled room for b stores of n elements each, store_stride(n) apart
// (each begins on a page), of which only the pages written are backed, as
// the sort's own stores are.
struct mapped_stores {
  std::int32_t capacity;
  std::size_t bytes;
  std::int32_t* data;
  mapped_stores(std::int32_t n, std::int32_t b)
      : capacity(vt::store_stride(n)),
        bytes(std::size_t(capacity) * std::size_t(b) * sizeof(std::int32_t)),
        data(static_cast<std::int32_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))) {
  }
  ~mapped_stores() { munmap(data, bytes); }
};

// The value of a "key:" line of /proc/self/status, in bytes.
std::uint64_t own_status(const std::string& key) {
  std::ifstream file("/proc/self/status");
  for (std::string line; std::getline(file, line);)
    if (line.compare(0, key.size() + 1, key + ":") == 0)
      return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
  return 0;
}

TEST(BucketSortBytes, CoverWhatTheKernelBacksWhereverTheStoresLie) {
#if defined(VT_TEST_ASAN) || defined(VT_TEST_TSAN)
  GTEST_SKIP() << "a sanitizer's shadow memory and its page tables would be measured too";
#endif
  // The stores are written as a permutation fills them, in a mapping of
  // their layout made as the sort makes its own, at the address mmap gives or
  // at the worst one; the kernel's count of resident pages and page tables
  // is then what the count must cover.
  constexpr std::uint64_t two_mib = 2 << 20;
  const std::uint64_t page = std::uint64_t(sysconf(_SC_PAGESIZE));
  const struct {
    const char* name;
    std::int32_t n, b;
    bool worst_address;  // every store begins a page below a 2 MiB boundary
  } cases[] = {
      // 1.12 GB apart, 5600 elements each: every store's first page needs a
      // page of page table at two levels, and one at the third per 512 GiB.
      {"stores far apart", 280000000, 50000, false},
      // 8 MiB apart, 2.05 pages each: at the worst address every store
      // crosses a 2 MiB boundary and needs two pages at the lowest level.
      {"stores a multiple of 2 MiB apart", 1 << 21, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vt::store_layout layout = vt::store_layout_of(c.n, c.b);
    const std::uint64_t before = own_status("VmRSS") + own_status("VmPTE");
    const std::size_t reserved = layout.mapping_bytes + (c.worst_address ? 2 * two_mib : 0);
    void* mapping = mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    madvise(mapping, reserved, MADV_NOHUGEPAGE);
    auto* base = static_cast<char*>(mapping);
    if (c.worst_address) {
      const auto address = reinterpret_cast<std::uintptr_t>(mapping);
      base += (two_mib - address % two_mib) + two_mib - page;
    }
    for (std::int32_t i = 0; i < c.b; ++i) {
      const std::int64_t count =
          reference_limit(i, c.n, c.b) - (i == 0 ? 0 : reference_limit(i - 1, c.n, c.b));
      std::memset(base + std::size_t(i) * layout.stride_bytes, 1,
                  std::size_t(count) * sizeof(std::int32_t));
    }
    const std::uint64_t measured = own_status("VmRSS") + own_status("VmPTE") - before;
    munmap(mapping, reserved);
    const std::uint64_t counted = vt::bucket_sort_bytes(c.n, c.b, {}).store_bytes;
    // Covered within the memory check's margin, and not by counting far more.
    EXPECT_LE(measured, counted + counted / (vt::memory_margin_divisor - 1))
        << "counted " << counted;
    EXPECT_LE(counted, measured + measured / 4) << "measured " << measured;
  }
}

TEST(ParseStackSize, ReadsWhatLibgompReads) {
  // Each value as libgomp 12 took it (the stack its threads got, measured),
  // or refused it with "Invalid value for environment variable".
  constexpr std::uint64_t k = 1024;
  const struct {
    const char* text;
    bool valid;
    std::uint64_t bytes;
  } cases[] = {
      {"2M", true, 2048 * k},
      {" 2 m ", true, 2048 * k},
      {"2048", true, 2048 * k},  // kilobytes when no unit is given
      {"2048k", true, 2048 * k},
      {"3g", true, 3 * k * k * k},
      {"2097152B", true, 2048 * k},
      {"+2M", true, 2048 * k},
      {"-1B", true, UINT64_MAX},  // strtoul's reading of a sign
      {"2x", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"-1", false, 0},  // ULONG_MAX kilobytes: past 64 bits
      {"2M x", false, 0},
      {"2MB", false, 0},
      {"0x10", false, 0},
      {"18446744073709551616", false, 0},
      {"17179869184G", false, 0},
      {nullptr, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
    std::uint64_t bytes = 7;
    EXPECT_EQ(vt::parse_stack_size(c.text, &bytes), c.valid);
    EXPECT_EQ(bytes, c.valid ? c.bytes : 7);
  }
}

TEST(Distribute, EveryStoreHoldsItsElementsInTheirInputOrder) {
  // Bucket counts on both sides of the gathered range and of its lower bound
  // on n (block_elements per bucket), n a multiple of a block and not.
  // Inputs: a permutation, and values skewed
  // into a few buckets (most buckets get no element or less than a block)
  // with some below 1 and above n.
  using vt::detail::block_elements;
  constexpr std::int32_t fewest = vt::detail::fewest_gathered_buckets;
  constexpr std::int32_t most = vt::detail::most_gathered_buckets;
  const struct {
    std::int32_t n, b;
  } cases[] = {{20000, 15},
               {100000, fewest - 500},
               {fewest * block_elements - 1, fewest},
               {fewest * block_elements, fewest},
               {100003, fewest + 500},
               {77777, 2048},
               {most * block_elements + 1, most},
               {(most + 1) * block_elements + 3, most + 1}};
  std::mt19937 engine(17);
  for (const auto& c : cases) {
    values skewed(static_cast<std::size_t>(c.n));
    for (auto& v : skewed) {
      const auto draw = [&](std::int32_t below) {
        return static_cast<std::int32_t>(engine() % unsigned(below));
      };
      const std::int32_t pick = draw(100);
      v = pick < 2    ? -draw(5)
          : pick < 4  ? c.n + 1 + draw(5)
          : pick < 80 ? 1 + draw(97)
                      : 1 + draw(c.n);
    }
    for (const values& input : {shuffled(c.n, unsigned(c.b)), skewed}) {
      SCOPED_TRACE(testing::Message() << "n=" << c.n << " b=" << c.b);
      // The reference places each value by the division the limits define.
      std::vector<values> expected(static_cast<std::size_t>(c.b));
      for (std::int32_t v : input) {
        if (v > c.n) continue;
        const std::int64_t bucket = v < 1 ? 0 : (std::int64_t{v} * c.b - 1) / c.n;
        expected[std::size_t(bucket)].push_back(v);
      }
      const mapped_stores stores(c.n, c.b);
      ASSERT_NE(stores.data, MAP_FAILED);
      values counts(static_cast<std::size_t>(c.b), 0);
      vt::detail::distribute(input.data(), c.n, c.b, counts.data(), stores.data, stores.capacity);
      for (std::int32_t i = 0; i < c.b; ++i) {
        const values& want = expected[std::size_t(i)];
        ASSERT_EQ(counts[std::size_t(i)], std::int32_t(want.size())) << "bucket " << i;
        const std::int32_t* store = stores.data + std::size_t(i) * std::size_t(stores.capacity);
        ASSERT_EQ(span_of(store, counts[std::size_t(i)]), want) << "bucket " << i;
        // Nothing written past the bucket's elements: not the next integers,
        // nor the end of its room, where a block written past it would
        // reach into the next store.
        const std::int32_t guard = 64, room = stores.capacity;
        for (std::int32_t k = counts[std::size_t(i)];
             k < std::min(room, counts[std::size_t(i)] + guard); ++k)
          ASSERT_EQ(store[k], 0) << "bucket " << i << " at " << k;
        for (std::int32_t k = std::max(counts[std::size_t(i)], room - guard); k < room; ++k)
          ASSERT_EQ(store[k], 0) << "bucket " << i << " at " << k;
      }
    }
  }
}

TEST(BucketOf, IsTheLinearScansChoiceForEverySmallCase) {
  for (std::int32_t n = 1; n <= 60; ++n)
    for (std::int32_t b = 1; b <= 70; ++b) {
      values limits(static_cast<std::size_t>(b));
      vt::detail::compute_limits(n, b, limits.data());
      for (std::int32_t v = -2; v <= n + 2; ++v) {
        std::int32_t scanned = -1;
        for (std::int32_t j = 0; j < b && scanned < 0; ++j)
          if (v <= limits[std::size_t(j)]) scanned = j;
        ASSERT_EQ(vt::detail::bucket_of(v, n, b), scanned) << "v=" << v << " n=" << n << " b=" << b;
      }
    }
}

// The lowest bucket whose 64-bit reference limit is not below v, by binary
// search (the limits never decrease), or -1.
std::int32_t searched_bucket(std::int32_t v, std::int32_t n, std::int32_t b) {
  std::int64_t low = 0, high = b;  // answer in [low, high]; high == b means none
  while (low < high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (reference_limit(mid, n, b) >= v)
      high = mid;
    else
      low = mid + 1;
  }
  return low == b ? -1 : static_cast<std::int32_t>(low);
}

TEST(BucketOf, AgreesWithTheSearchOverTheLimitsAtTheEdgesOfTheRange) {
  const std::int32_t big[] = {1, 2, 3, 46340, 46341, 65536, 1 << 30, INT32_MAX - 1, INT32_MAX};
  std::mt19937 engine(13);
  for (std::int32_t n : big)
    for (std::int32_t b : big) {
      std::vector<std::int32_t> probes{1, 2, n / 2, n - 1, n, n + (n < INT32_MAX ? 1 : 0)};
      for (int k = 0; k < 50; ++k)
        probes.push_back(1 + static_cast<std::int32_t>(engine() % std::uint32_t(n)));
      for (std::int32_t v : probes) {
        if (v < 1) continue;
        ASSERT_EQ(vt::detail::bucket_of(v, n, b), searched_bucket(v, n, b))
            << "v=" << v << " n=" << n << " b=" << b;
      }
    }
}

TEST(BucketOf, AgreesWithTheSearchOnBothSidesOfEveryBoundaryProbed) {
  // A reciprocal that is off by one shows where a quotient steps: at each
  // limit, whose value stays in the bucket while the next one leaves it. Sizes
  // are drawn log-uniformly over the whole range, so the products b * n spread
  // over 1 to 2^62 and the divider's shift over its whole span.
  std::mt19937_64 engine(17);
  auto log_uniform = [&engine]() {
    const int bits = 1 + static_cast<int>(engine() % 31);
    const std::uint64_t top = std::uint64_t(1) << bits;
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(top / 2 + engine() % (top / 2), INT32_MAX));
  };
  for (int trial = 0; trial < 4000; ++trial) {
    const std::int32_t n = log_uniform(), b = log_uniform();
    const vt::detail::bucket_divider divider = vt::detail::make_bucket_divider(n, b);
    for (int k = 0; k < 8; ++k) {
      const std::int64_t i = static_cast<std::int64_t>(engine() % std::uint64_t(b));
      const auto limit = static_cast<std::int32_t>(reference_limit(i, n, b));
      for (std::int32_t v : {limit, limit < INT32_MAX ? limit + 1 : limit}) {
        if (v < 1 || v > n) continue;
        ASSERT_EQ(vt::detail::bucket_of(v, divider), searched_bucket(v, n, b))
            << "v=" << v << " n=" << n << " b=" << b;
      }
    }
  }
}

TEST(ComputeLimits, StaysExactWhenTheProductPassesThirtyTwoBits) {
  const std::int32_t n = 1000000, b = 100000;  // b * n = 1e11
  values limits(static_cast<std::size_t>(b));
  vt::detail::compute_limits(n, b, limits.data());
  for (std::int32_t i = 0; i < b; ++i)
    ASSERT_EQ(limits[std::size_t(i)], reference_limit(i, n, b)) << i;
  EXPECT_EQ(limits.back(), n);
}

TEST(StaticBlock, SplitsIntoContiguousBlocksFirstThreadsTakingTheRemainder) {
  struct split_case {
    std::int32_t count, team;
    std::vector<vt::index_block> blocks;
  };
  const split_case cases[] = {
      {5, 2, {{0, 3}, {3, 5}}},
      {7, 3, {{0, 3}, {3, 5}, {5, 7}}},
      {2, 4, {{0, 1}, {1, 2}, {2, 2}, {2, 2}}},
      {6, 3, {{0, 2}, {2, 4}, {4, 6}}},
      {4, 1, {{0, 4}}},
      {0, 2, {{0, 0}, {0, 0}}},
  };
  for (const auto& c : cases)
    for (std::int32_t t = 0; t < c.team; ++t) {
      const vt::index_block got = vt::static_block(c.count, c.team, t);
      EXPECT_EQ(got.begin, c.blocks[std::size_t(t)].begin) << c.count << "/" << c.team << " t" << t;
      EXPECT_EQ(got.end, c.blocks[std::size_t(t)].end) << c.count << "/" << c.team << " t" << t;
    }
}

TEST(StaticBlock, TilesTheRangeForLargeCounts) {
  for (std::int32_t count : {INT32_MAX, INT32_MAX - 5, 1000003})
    for (std::int32_t team : {1, 2, 15, 4096}) {
      std::int32_t expected_begin = 0;
      for (std::int32_t t = 0; t < team; ++t) {
        const vt::index_block got = vt::static_block(count, team, t);
        ASSERT_EQ(got.begin, expected_begin);
        ASSERT_GE(got.end, got.begin);
        expected_begin = got.end;
      }
      ASSERT_EQ(expected_begin, count);
    }
}

TEST(TeamSize, IsTheBucketCountCappedByTheBoundTheRuntimesLimitAndTheStack) {
  using vt::detail::max_team_size;
  constexpr std::uint64_t none = RLIM_INFINITY;
  constexpr std::uint64_t kib = 1024;
  constexpr std::uint64_t page = 4 * kib;  // x86-64's
  constexpr std::uint64_t per_thread = vt::detail::stack_bytes_per_thread;
  constexpr std::uint64_t exec_part = 16 * page;  // what exec left on the stack
  // The least limit that leaves room for a thread's start: the program's own
  // part (whole pages) on top of exec's.
  constexpr std::uint64_t above = vt::detail::stack_reserved_bytes + exec_part;
  static_assert(above % page == 0);
  constexpr auto per_page = std::int32_t(page / per_thread);
  const struct {
    std::int32_t b, thread_limit;
    std::uint64_t stack_limit, at_start;
    std::int32_t expected;
  } cases[] = {
      {1, INT32_MAX, none, exec_part, 1},
      {15, INT32_MAX, none, exec_part, 15},
      {max_team_size + 1, INT32_MAX, none, exec_part, max_team_size},
      {INT32_MAX, INT32_MAX, none, exec_part, max_team_size},
      {7, 2, none, exec_part, 2},
      {2, 3, none, exec_part, 2},
      {max_team_size, INT32_MAX, 8192 * kib, 0, max_team_size},
      // What exec put on the stack leaves no room, or a page's worth.
      {64, INT32_MAX, 0, 0, 1},
      {64, INT32_MAX, exec_part, exec_part, 1},
      {64, INT32_MAX, above - 1, exec_part, 1},
      {64, INT32_MAX, 88 * kib, 64 * kib + 1, 1},
      {64, INT32_MAX, above, exec_part, 1},
      {4096, INT32_MAX, above + page, exec_part, per_page},
      {4096, INT32_MAX, above + 10 * page, exec_part, 10 * page / per_thread},
      // A limit between pages counts as the page below it.
      {4096, INT32_MAX, above + 2 * page - 1, exec_part, per_page},
      {4096, 5, above + page, exec_part, 5},
      {max_team_size + 1, INT32_MAX, above + (max_team_size + 1) * per_thread, 0, max_team_size},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vt::detail::team_size(c.b, c.thread_limit, c.stack_limit, c.at_start), c.expected)
        << "b=" << c.b << " limit=" << c.thread_limit << " stack=" << c.stack_limit
        << " at start=" << c.at_start;
}

// A file of /proc/self, read whole.
std::string proc_file(const char* name) {
  std::ifstream file(std::string("/proc/self/") + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(StackAtStart, CountsWhatExecPutOnTheStackAndNoMore) {
  // The kernel's own record of the strings, and the pointers to them that
  // follow: what the count must hold at least. Above that lie only the
  // auxiliary vector, a few bytes of its own (the random bytes, the
  // platform's name), the alignment, and the random gap of up to 8 KiB
  // that exec leaves below the strings.
  const std::string environment = proc_file("environ");
  const std::string arguments = proc_file("cmdline");
  const auto strings = [](const std::string& text) {
    return std::uint64_t(std::count(text.begin(), text.end(), '\0'));
  };
  // argc, argv and its null, envp and its null.
  const std::uint64_t pointers =
      (1 + strings(arguments) + 1 + strings(environment) + 1) * sizeof(void*);
  const char* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  ASSERT_NE(path, nullptr);
  const std::uint64_t least =
      environment.size() + arguments.size() + std::strlen(path) + 1 + sizeof(void*) + pointers;
  const std::uint64_t most = least + proc_file("auxv").size() + 256 + (8 << 10);
  const std::uint64_t counted = vt::detail::stack_at_start();
  EXPECT_GE(counted, least);
  EXPECT_LE(counted, most);
}

}  // namespace
