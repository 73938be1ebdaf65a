// The steps of the bucket sort behind engine/bucket_sort.h, and the parts of
// the memory model (engine/memory.h) that its tests drive apart: the engine's
// own, and its tests' and benchmarks'. Each lives in the file named beside it.
#pragma once

#include <cstdint>

#include "engine/bucket_sort.h"
#include "engine/detail/config.h"

namespace vt::detail {

// limits.cpp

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

// bucket_sort.cpp

// Maps the zero-filled slab that holds every store, `bytes` long, or returns
// null when bytes is 0, does not fit in size_t, or cannot be mapped. The
// stores together reserve room for b * n elements but fill only n, so the
// mapping reserves no swap: a slab larger than memory is still given, and
// only the pages written are backed (bucket_sort_bytes counts them for the
// caller's check). It asks for small pages: a first write into each store
// that faulted in a whole huge page would clear 2 MiB per bucket, many times
// the distribution's own cost (bench/README.md).
std::int32_t* map_stores(std::uint64_t bytes);

// distribute.cpp

// Appends each of arr[0, n), in order, to the store of bucket_of(value) and
// counts it there. Preconditions: counts[0, b) are zero; every store has room
// for n elements; stores begins on a block_bytes boundary and capacity is a
// multiple of block_elements, so that every store does (the program's begin
// on pages: store_stride).
void distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b, std::int32_t* counts,
                std::int32_t* stores, std::int32_t capacity);

// distribute's way for few buckets: each element written straight into its
// store. distribute's contract for the n and b of divider, on stores aligned
// or not.
void distribute_directly(const std::int32_t* arr, std::int32_t n, const bucket_divider& divider,
                         std::int32_t* counts, std::int32_t* stores, std::int32_t capacity);

// memory.cpp

// The team size for `buckets` buckets when the runtime grants at most
// thread_limit threads (omp_get_thread_limit), the calling thread's stack may
// grow to stack_limit bytes (RLIMIT_STACK; RLIM_INFINITY for none) and the
// process's start left stack_at_start bytes on it: buckets, capped at
// max_team_size, at thread_limit, so that the runtime never has to shrink the
// request itself, and at the largest team whose start fits on what is left of
// that stack (libgomp keeps the start data of every thread it creates on the
// creating thread's stack, so a small stack holds only a small team). At
// least 1. Preconditions: buckets >= 1, thread_limit >= 1.
std::int32_t team_size(std::int32_t buckets, std::int32_t thread_limit, std::uint64_t stack_limit,
                       std::uint64_t stack_at_start);

// The bytes of the main thread's stack that exec filled before the program
// ran: the strings of the arguments and the environment, the pointers to
// them, the auxiliary vector and the kernel's random gap below the strings,
// from the stack's top to the stack pointer the process began with; 0 where
// they cannot be found.
std::uint64_t stack_at_start();

// parallel_step.cpp

// sort_block_into over every bucket of arrays, into arr, with a team of
// `team` requested. Preconditions: arrays comes from prepare_buckets over arr;
// team >= 1.
void sort_buckets_into(std::int32_t* arr, const bucket_arrays& arrays, std::int32_t team);

}  // namespace vt::detail
