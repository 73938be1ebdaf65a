// The program's last line: the processor time of the sort.
#pragma once

#include <cstdio>

namespace vt {

// Writes "Total waktu %f" with the seconds and no newline. Returns false when
// the write fails, with errno telling why.
bool write_timing(std::FILE* out, double seconds);

}  // namespace vt
