#include "bucket_sort.h"

namespace vt {

void compute_limits(std::int32_t n, std::int32_t b, std::int32_t* limits) {
  // The 64-bit product keeps b * n beyond 2^31 exact; the quotient always lies
  // between 0 and n (or n and 0 for negative n), so it fits back in 32 bits.
  for (std::int32_t i = 0; i < b; ++i)
    limits[i] = static_cast<std::int32_t>((std::int64_t{i} + 1) * n / b);
}

std::int32_t bucket_of(std::int32_t value, std::int32_t n, std::int32_t b) {
  return bucket_of(value, make_bucket_divider(n, b));
}

// floor((i + 1) * n / b) >= value  <=>  (i + 1) * n >= value * b, so for value
// in 1..n the lowest such i is ceil(value * b / n) - 1 = (value * b - 1) / n.
//
// That numerator x lies in [0, b * n), below 2^bits with bits <= 62; n lies
// below 2^log_n with log_n = ceil(log2 n) <= 31. With shift >= bits + log_n and
// multiplier m = ceil(2^shift / n), m * n = 2^shift + e for some 0 <= e < n.
// Writing x = q * n + r with 0 <= r < n,
//   x * m / 2^shift = q + (r + x * e / 2^shift) / n,
// and x * e < 2^bits * 2^log_n <= 2^shift, so r + x * e / 2^shift < n and the
// floor is q exactly. The shift is also at least 63, which keeps m within 64
// bits: for n = 1, m = 2^63; for n >= 2, n > 2^(log_n - 1) gives
// m < 2^(shift - log_n + 1) + 1, at most 2^63 both when shift = 63 and when
// shift = bits + log_n with bits <= 62. x * m stays below 2^125.
bucket_divider make_bucket_divider(std::int32_t n, std::int32_t b) {
  __extension__ typedef unsigned __int128 wide;
  auto bit_width = [](std::uint64_t x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); };
  const int bits = bit_width(std::uint64_t(n) * std::uint64_t(b) - 1);
  const int log_n = bit_width(std::uint64_t(n) - 1);
  // The least shift that keeps every quotient exact, raised to 63.
  constexpr int least_shift = 63;
  const int shift = bits + log_n > least_shift ? bits + log_n : least_shift;
  const wide power = wide(1) << shift;
  const auto multiplier = static_cast<std::uint64_t>((power + wide(std::uint64_t(n)) - 1) / wide(std::uint64_t(n)));
  return {n, b, multiplier, shift};
}

}  // namespace vt
