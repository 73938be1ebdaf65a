// The engine's memory model: the layout of the stores, the team the parallel
// step starts, and every byte a sort allocates or has the OpenMP runtime
// allocate for it, counted before it is made. The sort takes its layout and
// its team from here, so what is counted is what is made; a driver checks the
// counts against what the process can get.
#pragma once

#include <cstdint>

namespace vt {

// a + b, or UINT64_MAX when the sum does not fit. Byte, page and span counts
// saturate, so that a count past 64 bits reads as more than any machine can
// give.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// a * b, or UINT64_MAX when the product does not fit.
inline std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// a - b, or 0 when b is larger.
inline std::uint64_t saturating_subtract(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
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

// The team the parallel step requests for a block of `buckets` buckets: a
// thread per bucket, capped at max_team_size, at the runtime's thread limit
// (omp_get_thread_limit) and at the team whose start the calling thread's
// stack holds, once what the process's start left on it is counted. At least
// 1. Precondition: buckets >= 1.
std::int32_t team_size_for(std::int32_t buckets);

// What a team takes besides the calling thread.
struct team_memory {
  std::int32_t threads = 0;  // the threads it starts: its size less one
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

// What a team of team_size threads takes, from the stack settings
// (OMP_STACKSIZE or GOMP_STACKSIZE, else RLIMIT_STACK) and the runtime the
// program is linked with. The sort's own team for a block of k buckets is
// team_memory_of(team_size_for(k)). Precondition: team_size >= 1.
team_memory team_memory_of(std::int32_t team_size);

// The size OMP_STACKSIZE or GOMP_STACKSIZE gives to libgomp's threads, read
// as libgomp reads it: a decimal number, blanks around it, and an optional
// unit B, K, M or G (either case; K when none); false for anything else, for
// a value past 64 bits, or for null.
bool parse_stack_size(const char* text, std::uint64_t* bytes);

// The tables a sort allocates, b entries each, as one block: limits, counts
// and offsets.
constexpr std::uint64_t bucket_table_count = 3;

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

// What a sort of n elements into b stores allocates when its team is `team`,
// for a permutation of 1..n: bucket_sort(arr, n, b, ...) with
// team_memory_of(team_size_for(b)), or a part of a sort whose blocks are
// sorted elsewhere with the team of its own block. Precondition: b >= 1.
bucket_sort_memory bucket_sort_bytes(std::int32_t n, std::int32_t b, const team_memory& team);

}  // namespace vt
