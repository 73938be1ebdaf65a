// sort alone, so that a program can link a sort of the buckets of its own in
// its place (bench/floor_sort_variant.cpp does).
#include "arrays/arrays.h"

namespace vt {

void sort(std::int32_t* values, std::int32_t count) { insertion_sort(values, count); }

}  // namespace vt
