// Links the program with the straightforward loops in place of its three
// hot parts that have a link seam: exchange insertion sort in every bucket,
// one fprintf("%d ") per listed element, and one rand call per draw:
// vornikel_tasphrine_literal, the yardstick of the whole run. The shuffle's
// loop around its draws and the distribution stay the program's own: neither
// has a seam.
#include <cstdlib>

#include "arrays/arrays.h"
#include "arrays/random_draw.h"
#include "comparators.h"
#include "driver/listing.h"

namespace vt {

void sort(std::int32_t* values, std::int32_t count) {
  bench::exchange_insertion_sort(values, count);
}

bool write_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  return bench::printf_listing(out, values, count);
}

void random_draws(int* out, std::int32_t count) {
  for (std::int32_t k = 0; k < count; ++k) out[k] = std::rand();
}

}  // namespace vt
