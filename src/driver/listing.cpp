// write_listing alone, so that a program can link a listing of its own
// in its place.
#include "driver/listing.h"

namespace vt {

bool write_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  return write_listing_for(detected_isa(), out, values, count);
}

}  // namespace vt
