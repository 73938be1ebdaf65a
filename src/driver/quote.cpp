/*
 * Escapes a bounded prefix of the text in one pass, with no check on the room left in out.
 */
#include "driver/quote.h"

namespace vt {

void quote_argument(const char* text, char* out) {
  constexpr char hex_digits[] = "0123456789abcdef";
  *out++ = '\'';
  std::size_t i = 0;
  for (; i < echoed_argument_bytes && text[i] != '\0'; ++i) {
    // Unsigned, so that a byte such as 0xe9 cannot turn negative and index hex_digits out of
    // range.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\' || byte == '\'') {
      *out++ = '\\';
      *out++ = static_cast<char>(byte);
    } else if (byte >= 0x20 && byte <= 0x7e) {
      *out++ = static_cast<char>(byte);
    } else {
      *out++ = '\\';
      *out++ = 'x';
      *out++ = hex_digits[byte >> 4];
      *out++ = hex_digits[byte & 0xf];
    }
  }
  *out++ = '\'';
  // A text of exactly 40 bytes has its NUL here and gets no dots.
  if (text[i] != '\0')
    for (int dot = 0; dot < 3; ++dot) *out++ = '.';
  *out = '\0';
}

}  // namespace vt
