// The interchangeable kernels behind insertion_sort, exposed so that tests can
// run each one the machine supports. Every kernel has insertion_sort's
// contract and gives the same result as insertion_sort_scalar on every input.
#pragma once

#include <cstdint>

namespace vt {

// The plain loop: each element moves left past the greater ones, one
// neighbour at a time.
void insertion_sort_scalar(std::int32_t* values, std::int32_t count);

#if defined(__x86_64__)
#define VT_HAVE_X86_KERNELS 1

// Compares and shifts four neighbours at once with SSE2, which every x86-64
// processor has.
void insertion_sort_sse2(std::int32_t* values, std::int32_t count);

// Compares and shifts eight neighbours at once, inserting two elements per
// step (pair insertion: each element of the sorted part moves at most once
// per pair) with stores aligned to 32 bytes. Precondition: avx2_available().
void insertion_sort_avx2(std::int32_t* values, std::int32_t count);

// insertion_sort_avx2 with blocks of sixteen in AVX-512 (its foundation,
// AVX512F): masked stores where a pass stops, stores aligned to 64 bytes on
// long prefixes. Precondition: avx512_available().
void insertion_sort_avx512(std::int32_t* values, std::int32_t count);

// Whether this processor and operating system run AVX2 code.
bool avx2_available();

// Whether this processor and operating system run AVX512F code.
bool avx512_available();
#endif

}  // namespace vt
