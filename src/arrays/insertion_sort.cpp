#include "arrays/arrays.h"
#include "arrays/detail/config.h"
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
  switch (level) {
#if defined(VT_HAVE_X86_KERNELS)
    case isa::avx512:
      return insertion_sort_avx512(values, count);
    case isa::avx2:
      return insertion_sort_avx2(values, count);
    case isa::sse2:
      return insertion_sort_sse2(values, count);
#endif
    default: {
      const std::int32_t single = count < scalar_groups_from ? count : scalar_groups_from;
      insertion_sort_scalar(values, single);
      return insert_groups(values, single, count);
    }
  }
}

void insertion_sort(std::int32_t* values, std::int32_t count) {
  insertion_sort_for(detected_isa(), values, count);
}

}  // namespace vt
