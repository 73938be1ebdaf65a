#include <cstddef>

#include "engine/phases.h"

namespace vt::detail {

void distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b, std::int32_t* counts,
                std::int32_t* stores, std::int32_t capacity) {
  if (n <= 0) return;
  const bucket_divider divider = make_bucket_divider(n, b);
  for (std::int32_t p = 0; p < n; ++p) {
    const std::int32_t value = arr[p];
    const std::int32_t bucket = bucket_of(value, divider);
    if (bucket < 0) continue;
    stores[std::size_t(bucket) * std::size_t(capacity) + std::size_t(counts[bucket])] = value;
    ++counts[bucket];
  }
}

}  // namespace vt::detail
