// Insertion of several elements per pass, for long sorted prefixes; the
// contract is insert_groups' in detail/insertion_kernels.h. Placed from the
// greatest down, the prefix's elements above the greatest move up by the
// group's size, those below it and above the next by one less, and so on. The
// work still grows with the square of the size, but each move carries its
// element past up to insertion_group new ones.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "arrays/detail/config.h"
#include "arrays/detail/insertion_kernels.h"

namespace vt {
namespace {

// The first index of values[0, top) whose element is greater than `moving`,
// top when there is none. Precondition: values[0, top) is sorted.
std::int32_t first_greater(const std::int32_t* values, std::int32_t top, std::int32_t moving) {
  const std::int32_t* first = values;
  std::int32_t length = top;
  while (length > 0) {  // the answer lies in [first, first + length]
    const std::int32_t half = length / 2;
    const bool above = first[half] <= moving;
    first = above ? first + half + 1 : first;
    length = above ? length - half - 1 : half;
  }
  return static_cast<std::int32_t>(first - values);
}

}  // namespace

void insert_groups(std::int32_t* values, std::int32_t sorted, std::int32_t count) {
  std::int32_t held[insertion_group];
  for (std::int32_t top = std::max(sorted, 1); top < count;) {
    const std::int32_t taken = std::min(insertion_group, count - top);
    std::memcpy(held, values + top, std::size_t(taken) * sizeof *values);
    insertion_sort_scalar(held, taken);
    std::int32_t end = top;  // values[0, end) holds the prefix's elements not yet moved
    for (std::int32_t k = taken - 1; k >= 0; --k) {
      const std::int32_t place = first_greater(values, end, held[k]);
      std::memmove(values + place + k + 1, values + place,
                   std::size_t(end - place) * sizeof *values);
      values[place + k] = held[k];
      end = place;
    }
    top += taken;
  }
}

}  // namespace vt
