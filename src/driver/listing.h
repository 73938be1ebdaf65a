// The program's two listings of the array.
#pragma once

#include <cstdint>
#include <cstdio>

#include "arrays/cpu.h"

namespace vt {

// Writes values[0, count) to out, each as printf's "%d " would, then one
// newline; count <= 0 writes the newline alone. Returns false when a write
// fails, with errno telling why. It formats into one static buffer: never
// call it from two threads at once.
bool write_listing(std::FILE* out, const std::int32_t* values, std::int32_t count);

// write_listing with the formatter for `level` (listing_format.cpp keeps one
// per level): eight elements at a time from avx2 up (packed by one byte
// compress at avx512vbmi2), one at a time below.
// write_listing passes detected_isa(); the tests pass each level the machine
// runs. Precondition: runs_here(level).
bool write_listing_for(isa level, std::FILE* out, const std::int32_t* values, std::int32_t count);

}  // namespace vt
