#include "arrays/arrays.h"
#include "arrays/random_draw.h"

namespace vt {

void randomarr(std::int32_t* values, std::int32_t count) {
  if (count <= 0) return;  // also keeps count - 1 from overflowing
  for (std::int32_t i = 0; i < count; ++i) values[i] = i + 1;
  // Every pass draws its partner from the whole array, not from [0, n] as
  // Fisher-Yates would: the sequence of draws and swaps is the point.
  for (std::int32_t n = count - 1; n >= 0; --n) {
    const auto k = static_cast<std::int32_t>(random_draw() % count);
    swap(&values[k], &values[n]);
  }
}

}  // namespace vt
