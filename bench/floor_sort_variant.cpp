// Links the program with the data-movement floor in place of its insertion
// sort: vornikel_tasphrine_floor.
#include "arrays/arrays.h"
#include "comparators.h"

namespace vt {

void sort(std::int32_t* values, std::int32_t count) { bench::binary_insertion_sort(values, count); }

}  // namespace vt
