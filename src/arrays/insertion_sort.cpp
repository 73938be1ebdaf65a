#include "arrays.h"

namespace vt {

void insertion_sort(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i) {
    const std::int32_t moving = values[i];
    std::int32_t j = i;
    // Shifting the greater neighbours and writing `moving` once is the same
    // sequence of exchanges, without the redundant stores.
    for (; j > 0 && moving < values[j - 1]; --j) values[j] = values[j - 1];
    values[j] = moving;
  }
}

}  // namespace vt
