// The program's two listings of the array.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vt {

// Writes values[0, count) to out, each as printf's "%d " would, then one
// newline; count <= 0 writes the newline alone. Returns false when a write
// fails, with errno telling why.
bool write_listing(std::FILE* out, const std::int32_t* values, std::int32_t count);

}  // namespace vt
