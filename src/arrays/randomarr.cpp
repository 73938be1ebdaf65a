#include "arrays.h"
#include "random_draw.h"

namespace vt {

void randomarr(std::int32_t* values, std::int32_t count) {
  // The pass loop's n-- would overflow for a count of INT32_MIN.
  if (count <= 0) return;
  for (std::int32_t i = 0; i < count; ++i) values[i] = i + 1;
  // Every pass draws its partner from the whole array, not from [0, n] as
  // Fisher-Yates would: the sequence of draws and swaps is the point.
  for (std::int32_t n = count; n-- > 0;) {
    const auto k = static_cast<std::int32_t>(random_draw() % count);
    swap(&values[k], &values[n]);
  }
}

}  // namespace vt
