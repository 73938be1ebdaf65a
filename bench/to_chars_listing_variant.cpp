// Links the program with std::to_chars formatting its listings:
// vornikel_tasphrine_to_chars.
#include "comparators.h"
#include "driver/listing.h"

namespace vt {

bool write_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  return bench::to_chars_listing(out, values, count);
}

}  // namespace vt
