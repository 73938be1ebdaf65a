/*
 * Turns bucket counts into run starts by a running sum.
 */
#include "engine/bucket_sort.h"

namespace vt {

void compute_offsets(const std::int32_t* counts, std::int32_t b, std::int32_t* offsets) {
  std::int32_t total = 0;
  for (std::int32_t i = 0; i < b; ++i) {
    // Stored before adding: counts 2, 0, 3 give 0, 2, 2.
    offsets[i] = total;
    total += counts[i];
  }
}

}  // namespace vt
