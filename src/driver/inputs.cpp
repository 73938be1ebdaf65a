#include "driver/inputs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vt {

parsed_input parse_thread_count(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text) return {input_status::not_a_number, 0};
  if (value < 1) return {input_status::below_one, 0};
  if (errno == ERANGE || value > INT32_MAX) return {input_status::out_of_range, 0};
  return {input_status::ok, static_cast<std::int32_t>(value)};
}

parsed_input read_element_count(std::FILE* in) {
  // C-locale white space, the set "%d" skips.
  auto is_space = [](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto is_digit = [](int c) { return c >= '0' && c <= '9'; };

  int c = std::getc(in);
  while (is_space(c)) c = std::getc(in);
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = std::getc(in);
  if (!is_digit(c)) {
    if (c != EOF) std::ungetc(c, in);
    const bool failed = std::ferror(in) != 0;
    return {failed ? input_status::read_error : input_status::not_a_number, 0};
  }

  // Magnitudes are gathered up to one past the largest that fits, so that
  // arbitrarily long digit strings neither overflow nor wrap back into range.
  const std::int64_t largest = negative ? -std::int64_t{INT32_MIN} : INT32_MAX;
  std::int64_t magnitude = 0;
  for (; is_digit(c); c = std::getc(in))
    if (magnitude <= largest) magnitude = magnitude * 10 + (c - '0');
  if (c != EOF) std::ungetc(c, in);
  if (std::ferror(in)) return {input_status::read_error, 0};
  if (magnitude > largest) return {input_status::out_of_range, 0};
  return {input_status::ok, static_cast<std::int32_t>(negative ? -magnitude : magnitude)};
}

}  // namespace vt
