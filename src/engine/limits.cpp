#include "engine/detail/steps.h"

namespace vt::detail {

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
// For n = 1 the divider computes (value * 2b - 1) / 2 instead, the same
// quotient for the only value in range, 1, because 2b - 1 is odd; so the
// divisor d is always at least 2.
//
// The numerator x = value * scale - 1 lies in [0, scale * d), below 2^bits
// with bits <= 62; d lies below 2^log_d with log_d = ceil(log2 d) <= 31. With
// F = 64 + shift >= bits + log_d and m = ceil(2^F / d), m * d = 2^F + e for
// some 0 <= e < d. Writing x = q * d + r with 0 <= r < d,
//   x * m / 2^F = q + (r + x * e / 2^F) / d,
// and x * e < 2^bits * 2^log_d <= 2^F, so r + x * e / 2^F < d and the floor is
// q exactly. m fits in 64 bits: when F = 64, d >= 2 gives m = ceil(2^64 / d)
// <= 2^63 directly; when F = bits + log_d > 64, d > 2^(log_d - 1) gives
// 2^F / d < 2^(bits + 1), so m <= 2^(bits + 1) <= 2^63. x * m stays below 2^125.
bucket_divider make_bucket_divider(std::int32_t n, std::int32_t b) {
  __extension__ typedef unsigned __int128 wide;
  auto bit_width = [](std::uint64_t x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); };
  const std::uint64_t divisor = n == 1 ? 2 : std::uint64_t(n);
  const std::uint64_t scale = n == 1 ? 2 * std::uint64_t(b) : std::uint64_t(b);
  const int bits = bit_width(scale * divisor - 1);
  const int log_d = bit_width(divisor - 1);
  const int shift = bits + log_d > 64 ? bits + log_d - 64 : 0;
  const wide power = wide(1) << (64 + shift);
  const auto multiplier = static_cast<std::uint64_t>((power + divisor - 1) / divisor);
  return {n, scale, multiplier, shift};
}

}  // namespace vt::detail
