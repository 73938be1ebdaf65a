// How the program echoes an argument in its messages.
#pragma once

#include <cstddef>

namespace vt {

// The most bytes of an argument that a message echoes; a longer one is cut
// there and marked with "...", so that a huge argument gives a short message.
constexpr std::size_t echoed_argument_bytes = 40;

// Room quote_argument needs: two quotes, four bytes per echoed byte at most,
// the "..." and the terminating NUL.
constexpr std::size_t quoted_argument_size = 2 + 4 * echoed_argument_bytes + 3 + 1;

// Writes text to out[0, quoted_argument_size) as a NUL-terminated quotation
// that is safe to print: its first echoed_argument_bytes bytes between single
// quotes, printable ASCII as it is except the backslash (\\) and the quote
// (\'), every other byte as \xNN in lower-case hex; then "..." after the
// closing quote when text is longer.
void quote_argument(const char* text, char* out);

}  // namespace vt
