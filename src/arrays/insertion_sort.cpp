#include <algorithm>

#include "arrays/arrays.h"
#include "arrays/detail/insertion_kernels.h"

namespace vt {

void insertion_sort_scalar(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i) {
    const std::int32_t moving = values[i];
    std::int32_t j = i;
    // Shifting the greater neighbours and writing `moving` once is the same
    // sequence of exchanges, without the redundant stores.
    for (; j > 0 && moving < values[j - 1]; --j) values[j] = values[j - 1];
    values[j] = moving;
  }
}

void insertion_sort_for(isa level, std::int32_t* values, std::int32_t count) {
  const isa_level& chosen = isa_levels[int(level)];
  const std::int32_t by_kernel = std::min(count, chosen.groups_from);
  chosen.kernel(values, by_kernel);
  chosen.groups(values, by_kernel, count);
}

void insertion_sort(std::int32_t* values, std::int32_t count) {
  insertion_sort_for(detected_isa(), values, count);
}

}  // namespace vt
