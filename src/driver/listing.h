// The program's standard output: the two listings and the timing line.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vt {

// Writes values[0, count) to out, each as printf's "%d " would, then one
// newline; count <= 0 writes the newline alone. Returns false when a write
// fails, with errno telling why.
bool write_listing(std::FILE* out, const std::int32_t* values, std::int32_t count);

// Writes "Total waktu %f" with the seconds and no newline. Returns false when the
// write fails.
bool write_timing(std::FILE* out, double seconds);

}  // namespace vt
