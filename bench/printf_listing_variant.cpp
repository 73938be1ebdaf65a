// Links the program with one printf per element for its listings:
// vornikel_tasphrine_printf.
#include "comparators.h"
#include "driver/listing.h"

namespace vt {

bool write_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  return bench::printf_listing(out, values, count);
}

}  // namespace vt
