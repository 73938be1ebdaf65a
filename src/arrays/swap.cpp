/*
 * Exchanges two integers in place, as each randomarr pass does.
 */
#include "arrays/arrays.h"

namespace vt {

void swap(std::int32_t* p, std::int32_t* q) {
  // If p == q, as randomarr can pass, the value survives.
  const std::int32_t held = *p;
  *p = *q;
  *q = held;
}

}  // namespace vt
