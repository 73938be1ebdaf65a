// Array routines over plain 32-bit integer arrays given as (pointer, count).
//
// Every routine works in place on memory the caller owns, allocates nothing
// and keeps no state between calls. A count of zero or less means an empty
// array.
#pragma once

#include <cstdint>

namespace vt {

// Exchanges *p and *q; p == q leaves the element as it was. Defined here, in
// line: randomarr makes one per pass, and a call would cost more than the
// exchange.
inline void swap(std::int32_t* p, std::int32_t* q) {
  const std::int32_t held = *p;
  *p = *q;
  *q = held;
}

// Fills values[0, count) with a permutation of 1..count, shuffled with exactly
// `count` draws of the C library's rand (never seeded here), so a given count
// always yields the same permutation on a given platform. Writes nothing and
// draws nothing when count <= 0.
void randomarr(std::int32_t* values, std::int32_t count);

// Sorts values[0, count) into ascending order by insertion, stably: each
// element ends after every equal one before it. The kernel is chosen for the
// processor (arrays/detail/insertion_kernels.h).
void insertion_sort(std::int32_t* values, std::int32_t count);

// The one entry through which buckets are sorted; same result as
// insertion_sort on every input.
void sort(std::int32_t* values, std::int32_t count);

}  // namespace vt
