// Parallel bucket sort of 32-bit integers: the value range 1..n is split into
// b equal ranges, the calling thread distributes the elements into one store
// per range, and one OpenMP team sorts every store and copies it into place.
//
// Phases, one file each: limits.cpp (the ranges and the bucket of a value),
// distribute.cpp, offsets.cpp, parallel_phase.cpp, and bucket_sort.cpp, which
// allocates the arrays and runs the phases in order.
#pragma once

#include <cstdint>

namespace vt {

// The arrays a sort leaves behind; they stay alive until
// release_bucket_arrays, so the caller decides when they are freed.
struct bucket_arrays {
  std::int32_t bucket_count = 0;  // b
  std::int32_t capacity = 0;      // room in every store: n, or 0 when n <= 0
  std::int32_t* limits = nullptr;   // [b] inclusive upper bound of bucket i's values
  std::int32_t* counts = nullptr;   // [b] elements placed in bucket i
  std::int32_t* offsets = nullptr;  // [b] index in the result where bucket i's run begins
  std::int32_t* stores = nullptr;   // [b * capacity] bucket i's store begins at i * capacity
};

// Describes an allocation that could not be made; `what` is null when none failed.
struct allocation_failure {
  const char* what = nullptr;
  std::uint64_t elements = 0;
  std::uint64_t element_bytes = 0;
};

// Sorts arr[0, n) in place with b buckets and leaves the arrays in *arrays.
// Preconditions: b >= 1; every value of arr lies in 1..n (as randomarr makes
// them). A value outside that range goes where the lowest bucket whose limit is
// not below it would take it: below 1 into bucket 0, above n nowhere.
// On an allocation failure arr is untouched, *arrays holds nothing to release,
// and the failure is returned.
allocation_failure bucket_sort(std::int32_t* arr, std::int32_t n, std::int32_t b,
                               bucket_arrays* arrays);

// Frees everything bucket_sort left in *arrays and empties it.
void release_bucket_arrays(bucket_arrays* arrays);

// limits[i] = ((i + 1) * n) / b for i in [0, b), computed without overflow.
// Precondition: b >= 1.
void compute_limits(std::int32_t n, std::int32_t b, std::int32_t* limits);

// Returns the lowest bucket i in [0, b) whose limit ((i + 1) * n) / b is not
// below value, or -1 when value lies above every limit. Constant time.
// Preconditions: n >= 1, b >= 1.
std::int32_t bucket_of(std::int32_t value, std::int32_t n, std::int32_t b);

// bucket_of for one (n, b), with the division it needs replaced by a
// multiplication by a precomputed reciprocal (see limits.cpp for why it is
// exact).
struct bucket_divider {
  std::int32_t n = 1;
  std::uint64_t scale = 1;       // b, or 2 * b when n = 1
  std::uint64_t multiplier = 0;  // ceil(2^(64 + shift) / divisor), divisor n or 2
  int shift = 0;                 // 0 to 29
};

// The divider for n and b. Preconditions: n >= 1, b >= 1.
bucket_divider make_bucket_divider(std::int32_t n, std::int32_t b);

// bucket_of(value, n, b) for the n and b of d.
inline std::int32_t bucket_of(std::int32_t value, const bucket_divider& d) {
  if (value > d.n) return -1;
  if (value < 1) return 0;
  __extension__ typedef unsigned __int128 wide;
  const std::uint64_t numerator = std::uint64_t(value) * d.scale - 1;
  const auto high = static_cast<std::uint64_t>((wide(numerator) * d.multiplier) >> 64);
  return static_cast<std::int32_t>(high >> d.shift);
}

// Appends each of arr[0, n), in order, to the store of bucket_of(value) and
// counts it there. Preconditions: counts[0, b) are zero; every store has room
// for n elements.
void distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                std::int32_t* counts, std::int32_t* stores, std::int32_t capacity);

// offsets[i] = counts[0] + ... + counts[i - 1]: the exclusive prefix sums.
// Precondition: the sum of all counts fits in 32 bits.
void compute_offsets(const std::int32_t* counts, std::int32_t b, std::int32_t* offsets);

// The half-open range of indices [begin, end).
struct index_block {
  std::int32_t begin;
  std::int32_t end;
};

// The contiguous block of [0, count) that thread `thread` of a team of `team`
// gets under OpenMP's static schedule without a chunk size: the first
// count % team threads take one index more. Preconditions: count >= 0,
// team >= 1, 0 <= thread < team.
index_block static_block(std::int32_t count, std::int32_t team, std::int32_t thread);

// The most threads one sort requests. The runtime here fails to create threads
// at a few tens of thousands; 4096 stays far below that while giving every
// bucket count a person would type as a thread count its own thread.
constexpr std::int32_t max_team_size = 4096;

// The team size requested for b buckets: b, capped at max_team_size and at
// thread_limit, the most threads the runtime will grant (omp_get_thread_limit),
// so that the runtime never has to shrink the request itself. Preconditions:
// b >= 1, thread_limit >= 1.
std::int32_t requested_team_size(std::int32_t b, std::int32_t thread_limit);

// In one parallel region, sorts every bucket's store with sort and copies it
// into arr at the bucket's offset. Precondition: arrays comes from a completed
// distribution and offset computation over arr.
void sort_buckets_into(std::int32_t* arr, const bucket_arrays& arrays);

}  // namespace vt
