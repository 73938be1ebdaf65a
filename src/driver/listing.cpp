#include "driver/listing.h"

#include <cstring>

namespace vt {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the digits are assembled in a register whose low byte is written first");

// Large enough that the writes cost little next to the formatting.
constexpr std::size_t listing_buffer_bytes = 1 << 16;
// "-2147483648 " is the longest element text, and no element writes further
// than that past its start (a shorter one writes eight digit bytes, then its
// space over the byte after its digits).
constexpr std::size_t longest_element_text = 12;

// '0' in every byte.
constexpr std::uint64_t ascii_zeros = 0x3030303030303030;

// The eight decimal digits of magnitude < 10^8, leading zeros included, as
// the byte values 0..9 with the first digit in the low byte. Computed in lanes
// of one 64-bit register: two 4-digit halves, then four 2-digit pairs, then
// eight digits. Each step divides every lane at once by a multiplication and
// a shift that is exact over the lane's range (x * 10486 >> 20 is x / 100 for
// x < 10^4, x * 103 >> 10 is x / 10 for x < 100); no product reaches into the
// next lane, and the masks drop what a shift brings down from it.
std::uint64_t eight_digits(std::uint32_t magnitude) {
  const std::uint64_t halves = std::uint64_t(magnitude / 10000) | std::uint64_t(magnitude % 10000)
                                                                      << 32;
  const std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007F;
  const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000F;
  return tens | (pairs - tens * 10) << 8;
}

// Writes value as "%d " would at out and returns the end of what it wrote.
// May write up to longest_element_text bytes from out.
char* format_element(std::int32_t value, char* out) {
  auto magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  if (value < 0) *out++ = '-';
  constexpr std::uint32_t eight_digit_bound = 100000000;
  if (magnitude >= eight_digit_bound) {
    // Nine or ten digits: the leading one or two, then eight in full.
    const std::uint32_t top = magnitude / eight_digit_bound;  // 1..42
    if (top >= 10) *out++ = static_cast<char>('0' + top / 10);
    *out++ = static_cast<char>('0' + top % 10);
    const std::uint64_t text = eight_digits(magnitude % eight_digit_bound) + ascii_zeros;
    std::memcpy(out, &text, 8);
    out[8] = ' ';
    return out + 9;
  }
  // Up to eight digits: the leading zero digits are the low zero bytes (the
  // top byte is forced on so that 0 keeps one digit); shift them out, write
  // all eight bytes, and let the space overwrite the first one past the digits.
  const std::uint64_t digits = eight_digits(magnitude);
  const int leading_zeros = __builtin_ctzll(digits | std::uint64_t(1) << 56) / 8;
  const std::uint64_t text = (digits + ascii_zeros) >> (8 * leading_zeros);
  std::memcpy(out, &text, 8);
  out += 8 - leading_zeros;
  *out = ' ';
  return out + 1;
}

}  // namespace

bool write_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  static char buffer[listing_buffer_bytes];  // static: 64 KiB would overflow a small stack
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
