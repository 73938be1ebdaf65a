#include "bucket_sort.h"

namespace vt {

void compute_limits(std::int32_t n, std::int32_t b, std::int32_t* limits) {
  // The 64-bit product keeps b * n beyond 2^31 exact; the quotient always lies
  // between 0 and n (or n and 0 for negative n), so it fits back in 32 bits.
  for (std::int32_t i = 0; i < b; ++i)
    limits[i] = static_cast<std::int32_t>((std::int64_t{i} + 1) * n / b);
}

std::int32_t bucket_of(std::int32_t value, std::int32_t n, std::int32_t b) {
  if (value > n) return -1;
  if (value < 1) return 0;  // limits[0] = n / b >= 0
  // floor((i + 1) * n / b) >= value  <=>  (i + 1) * n >= value * b, so the
  // lowest such i is ceil(value * b / n) - 1 = (value * b - 1) / n.
  return static_cast<std::int32_t>((std::int64_t{value} * b - 1) / n);
}

}  // namespace vt
