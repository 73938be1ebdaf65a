// The interchangeable kernels behind insertion_sort, one per instruction-set
// level (arrays/cpu.h), exposed so that tests and benchmarks can run each one
// the machine supports. Every kernel sorts values[0, count) by insertion, on
// the whole range, and gives the same result as insertion_sort_scalar on
// every input; a count of zero or less leaves the array as it is.
#pragma once

#include <cstdint>

#include "arrays/cpu.h"

namespace vt {

// insertion_sort at `level`: the level's kernel (isa_levels) on the first
// groups_from elements, then the level's group insertion on the rest.
// insertion_sort passes detected_isa(). Precondition: runs_here(level).
void insertion_sort_for(isa level, std::int32_t* values, std::int32_t count);

// Inserts values[sorted, count) into the sorted values[0, sorted),
// insertion_group elements per pass (detail/config.h): each pass sorts its
// elements among themselves by straight insertion and places them from the
// greatest down, each by binary search and one shift of the prefix's elements
// above it, so that every element of the prefix moves at most once per pass.
// Leaves values[0, count) sorted, as insertion_sort_scalar would. A sorted of
// 0 counts as 1.
void insert_groups(std::int32_t* values, std::int32_t sorted, std::int32_t count);

// The scalar level's kernel, the plain loop: each element moves left past
// the greater ones, one neighbour at a time.
void insertion_sort_scalar(std::int32_t* values, std::int32_t count);

#if defined(__x86_64__)

// Compares and shifts four neighbours at once with SSE2, which every x86-64
// processor has.
void insertion_sort_sse2(std::int32_t* values, std::int32_t count);

// Compares and shifts eight neighbours at once, inserting two elements per
// step (pair insertion: each element of the sorted part moves at most once
// per pair) with stores aligned to 32 bytes. Precondition:
// runs_here(isa::avx2).
void insertion_sort_avx2(std::int32_t* values, std::int32_t count);

// insertion_sort_avx2 with blocks of sixteen in AVX-512 (its foundation,
// AVX512F): masked stores where a pass stops, stores aligned to 64 bytes on
// long prefixes. Precondition: runs_here(isa::avx512).
void insertion_sort_avx512(std::int32_t* values, std::int32_t count);

// insert_groups' contract with avx512_insertion_group elements per pass
// (twice as many from a prefix of avx512_long_groups_from on), each
// sorted by insertion_sort_avx512 and placed by the kernel's own shift: from
// the greatest down, the prefix's elements greater than the k-th held move up
// by k + 1 while they are compared, sixteen at a time, with no search and no
// memmove, so each element of the prefix moves once per pass. Precondition:
// runs_here(isa::avx512).
void insert_groups_avx512(std::int32_t* values, std::int32_t sorted, std::int32_t count);

#endif

}  // namespace vt
