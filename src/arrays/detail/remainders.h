// The remainders that turn randomarr's draws into partners: x % d for every
// 32-bit x, by one multiplication by a 64-bit reciprocal (Lemire, Kaser and
// Kurz, "Faster remainder by direct computation", 2019). With
// M = floor((2^64 - 1) / d) + 1, x % d is the high half of (M * x mod 2^64) * d.
// Each instruction-set level has a kernel that takes a run of them (the
// `remainders` of its entry in isa_levels); every kernel gives the same values.
#pragma once

#include <cstdint>

namespace vt {

struct remainder_divider {
  std::uint64_t reciprocal;  // M
  std::uint32_t divisor;     // d
};

// The divider for d. Precondition: d >= 1.
inline remainder_divider make_remainder_divider(std::uint32_t d) { return {UINT64_MAX / d + 1, d}; }

// x % d.divisor.
inline std::uint32_t remainder_of(std::uint32_t x, const remainder_divider& d) {
  __extension__ typedef unsigned __int128 wide;
  const std::uint64_t fraction = d.reciprocal * x;
  return static_cast<std::uint32_t>((wide(fraction) * d.divisor) >> 64);
}

// Replaces each of values[0, count), read as unsigned, by its remainder
// modulo d.divisor, one at a time. Nothing when count <= 0.
void remainders_scalar(int* values, std::int32_t count, const remainder_divider& d);

#if defined(__x86_64__)

// remainders_scalar eight at a time in AVX-512 (AVX512F), in 64-bit lanes.
// Precondition: runs_here(isa::avx512).
void remainders_avx512(int* values, std::int32_t count, const remainder_divider& d);

#endif

}  // namespace vt
