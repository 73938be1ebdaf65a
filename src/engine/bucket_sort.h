// Parallel bucket sort of 32-bit integers: the value range 1..n is split into
// b equal ranges, the calling thread distributes the elements into one store
// per range, and one OpenMP team sorts every store and copies it into place.
//
// This is the engine's whole public surface; the steps behind it are declared
// in detail/steps.h. prepare_buckets and the parallel step are also called
// apart, by a driver that sorts the buckets elsewhere (the MPI program).
#pragma once

#include <cstdint>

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

// a + b, or UINT64_MAX when the sum does not fit: byte counts saturate, so a
// count past 64 bits reads as more than any machine can give.
inline std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// a * b, saturated as add_bytes is.
inline std::uint64_t multiply_bytes(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The elements from one store's start to the next's, for stores with room for
// n elements each: n rounded up to whole pages, so that every store begins on
// a page boundary and its elements fill the fewest pages; n itself where the
// rounded count would pass INT32_MAX, and 0 when n <= 0.
std::int32_t store_stride(std::int32_t n);

// Where the stores lie in their one mapping: store i begins i * stride_bytes
// bytes into it, stride_bytes being store_stride(n)'s. The mapping code and
// the memory count both take it from here.
struct store_layout {
  std::uint64_t stride_bytes = 0;
  std::uint64_t mapping_bytes = 0;  // b * stride_bytes, saturated
};

// The stores' layout for n elements and b buckets. Precondition: b >= 1.
store_layout store_layout_of(std::int32_t n, std::int32_t b);

// The threads the sort's parallel region starts besides the calling thread,
// and what the OpenMP runtime takes for each of them.
struct team_memory {
  std::int32_t threads = 0;
  // A thread's stack as one writable mapping, which the kernel's overcommit
  // check meets whole even though only its top pages are ever written.
  std::uint64_t stack_bytes = 0;
  // The address space a thread takes: its stack, the guard page below it,
  // and the runtime's own mappings for it (libomp's threads each get a
  // malloc arena).
  std::uint64_t mapping_bytes = 0;
  // The memory a thread writes: its stack's top pages, its thread-local
  // data, their page table, and the kernel's own stack for the thread.
  std::uint64_t resident_bytes = 0;
};

// What the sort's team for b buckets takes, from the thread limit, the stack
// settings (OMP_STACKSIZE or GOMP_STACKSIZE, else RLIMIT_STACK) and the
// runtime it is linked with. Precondition: b >= 1.
team_memory bucket_sort_team(std::int32_t b);

// The size OMP_STACKSIZE or GOMP_STACKSIZE gives to libgomp's threads, read
// as libgomp reads it: a decimal number, blanks around it, and an optional
// unit B, K, M or G (either case; K when none); false for anything else, for
// a value past 64 bits, or for null.
bool parse_stack_size(const char* text, std::uint64_t* bytes);

// The memory one sort of n elements with b buckets takes, allocation by
// allocation, in the order bucket_sort makes them. Every byte the engine
// allocates or has the runtime allocate for it is counted here, and only
// here. Every count saturates at UINT64_MAX.
struct bucket_sort_memory {
  // The tables (limits, counts, offsets): allocated and written in full.
  std::uint64_t table_bytes = 0;
  // What the distribution writes into the stores, and the page tables that
  // back it: every element; for every bucket that receives one, the first
  // page of its store; and at each level of page table, a page for each
  // store's first page (stores that lie close share one) and for each span
  // of the level the elements reach into. Only these pages of the stores'
  // mapping are ever backed.
  std::uint64_t store_bytes = 0;
  // The address space the stores' mapping takes: store_layout_of's.
  std::uint64_t store_mapping_bytes = 0;
  // The team's threads: what they write, and the address space they take.
  std::uint64_t team_bytes = 0;
  std::uint64_t team_mapping_bytes = 0;
};

// What bucket_sort(arr, n, b, ...) will allocate when its team is `team`,
// for a permutation of 1..n. Precondition: b >= 1.
bucket_sort_memory bucket_sort_bytes(std::int32_t n, std::int32_t b, const team_memory& team);

// Sorts arr[0, n) in place with b buckets and leaves the arrays in *arrays.
// Preconditions: b >= 1; every value of arr lies in 1..n (as randomarr makes
// them). A value outside that range goes where the lowest bucket whose limit is
// not below it would take it: below 1 into bucket 0, above n nowhere.
// On an allocation failure arr is untouched, *arrays holds nothing to release,
// and the failure is returned.
allocation_failure bucket_sort(std::int32_t* arr, std::int32_t n, std::int32_t b,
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

// In one parallel region requesting a thread per bucket of block (capped at
// the runtime's thread limit and at the team the calling thread's stack
// holds), sorts every bucket of block with sort and leaves its run at
// result + offsets[i], copied there from its store. An empty block starts no
// region. Precondition: the runs [offsets[i], offsets[i] + counts[i]) are
// disjoint and lie in result's memory.
void sort_block_into(std::int32_t* result, const bucket_block& block);

}  // namespace vt
