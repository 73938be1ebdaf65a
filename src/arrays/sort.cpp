#include "arrays/arrays.h"

namespace vt {

void sort(std::int32_t* values, std::int32_t count) { insertion_sort(values, count); }

}  // namespace vt
