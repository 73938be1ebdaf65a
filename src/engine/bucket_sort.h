// Parallel bucket sort of 32-bit integers: the value range 1..n is split into
// b equal ranges, the calling thread distributes the elements into one store
// per range, and one OpenMP team sorts every store and copies it into place.
//
// This and engine/memory.h, the memory model (the stores' layout, the team,
// the bytes a sort takes), are the engine's whole public surface; the steps
// behind them are declared in detail/steps.h. prepare_buckets and the
// parallel step are also called apart, by a driver that sorts the buckets
// elsewhere (the MPI program).
#pragma once

#include <cstdint>

#include "engine/memory.h"

namespace vt {

// The arrays a sort leaves behind; they stay alive until
// release_bucket_arrays, so the caller decides when they are freed.
struct bucket_arrays {
  std::int32_t bucket_count = 0;    // b
  std::int32_t capacity = 0;        // room in every store, and its stride: store_stride(n)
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

// Sorts arr[0, n) in place with b buckets and leaves the arrays in *arrays,
// the buckets sorted in one parallel region requesting `team` threads:
// team_size_for(b) in the program, which computes it once for its memory
// check, before its clock. Preconditions: b >= 1; team >= 1; every value of
// arr lies in 1..n (as randomarr makes them). A value outside that range goes
// where the lowest bucket whose limit is not below it would take it: below 1
// into bucket 0, above n nowhere. On an allocation failure arr is untouched,
// *arrays holds nothing to release, and the failure is returned.
allocation_failure bucket_sort(std::int32_t* arr, std::int32_t n, std::int32_t b, std::int32_t team,
                               bucket_arrays* arrays);

// The sequential part of bucket_sort: allocates the arrays, computes the
// limits, distributes arr[0, n) into the stores and computes the offsets,
// leaving every bucket unsorted in its store and arr untouched. Preconditions
// and failures as for bucket_sort.
allocation_failure prepare_buckets(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                                   bucket_arrays* arrays);

// Frees everything bucket_sort or prepare_buckets left in *arrays and empties it.
void release_bucket_arrays(bucket_arrays* arrays);

// For a driver that shares the buckets out and sorts each share itself (the
// MPI program): the blocks, the offsets, and the parallel step over a block.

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

// offsets[i] = counts[0] + ... + counts[i - 1]: the exclusive prefix sums.
// Precondition: the sum of all counts fits in 32 bits.
void compute_offsets(const std::int32_t* counts, std::int32_t b, std::int32_t* offsets);

// A contiguous block of buckets to sort: bucket i in [0, count) has counts[i]
// elements, and its sorted run belongs at offsets[i] in the result. The
// elements lie in the bucket's store, stores + i * capacity, or, when stores is
// null, already at their place in the result (runs received from elsewhere).
struct bucket_block {
  std::int32_t count = 0;
  const std::int32_t* counts = nullptr;
  const std::int32_t* offsets = nullptr;
  std::int32_t* stores = nullptr;
  std::int32_t capacity = 0;
};

// In one parallel region requesting `team` threads (team_size_for(block.count) in the programs),
// sorts every bucket of block with sort and leaves its run at result + offsets[i], copied there
// from its store. An empty block starts no region. Preconditions: team >= 1; the runs
// [offsets[i], offsets[i] + counts[i]) are disjoint and lie in result's memory.
void sort_block_into(std::int32_t* result, const bucket_block& block, std::int32_t team);

}  // namespace vt
