/*
 * Formats the timing line; write_results flushes it afterwards.
 */
#include "driver/timing.h"

namespace vt {

bool write_timing(std::FILE* out, double seconds) {
  // fprintf returns a negative count on failure.
  return std::fprintf(out, "Total waktu %f", seconds) >= 0;
}

}  // namespace vt
