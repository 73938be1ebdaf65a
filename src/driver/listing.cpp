#include "listing.h"

#include <cstring>

namespace vt {
namespace {

// Large enough that the writes cost little next to the formatting.
constexpr std::size_t listing_buffer_bytes = 1 << 16;
// "-2147483648 " is the longest element text.
constexpr std::size_t longest_element_text = 12;

// Writes value as "%d " would at out and returns the end of what it wrote.
char* format_element(std::int32_t value, char* out) {
  char digits[10];
  char* first = digits + sizeof digits;
  auto magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  const auto length = static_cast<std::size_t>(digits + sizeof digits - first);
  std::memcpy(out, first, length);
  out[length] = ' ';
  return out + length + 1;
}

}  // namespace

bool write_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  char buffer[listing_buffer_bytes];
  char* const flush_mark = buffer + listing_buffer_bytes - longest_element_text;
  char* cursor = buffer;
  for (std::int32_t i = 0; i < count; ++i) {
    cursor = format_element(values[i], cursor);
    if (cursor >= flush_mark) {
      const auto length = static_cast<std::size_t>(cursor - buffer);
      if (std::fwrite(buffer, 1, length, out) != length) return false;
      cursor = buffer;
    }
  }
  *cursor++ = '\n';
  const auto length = static_cast<std::size_t>(cursor - buffer);
  return std::fwrite(buffer, 1, length, out) == length;
}

}  // namespace vt
