/*
 * Formats sorted listings through the general one, so both share one format, and recognises a
 * timing line by its head, first dot and length.
 */
#include "output_format.h"

#include <cstdio>

namespace vt_test {

std::string listing(const std::vector<std::int32_t>& v) {
  std::string s;
  // The longest text, "-2147483648 ", takes 12 characters and a null, so snprintf never truncates.
  char text[16];
  for (std::int32_t x : v) s.append(text, std::size_t(std::snprintf(text, sizeof text, "%d ", x)));
  return s + "\n";
}

std::string sorted_listing(std::int32_t n) {
  // Without the clamp, a negative n would convert to a huge size.
  std::vector<std::int32_t> sorted(std::size_t(n > 0 ? n : 0));
  for (std::int32_t i = 0; i < n; ++i) sorted[std::size_t(i)] = i + 1;
  return listing(sorted);
}

bool is_timing_line(const std::string& text) {
  const std::string head = "Total waktu ";
  if (text.compare(0, head.size(), head) != 0) return false;
  const std::size_t dot = text.find('.', head.size());
  constexpr std::size_t decimals = 6;
  // "Total waktu 0.123456" has its dot at 13 and size 20; a second dot fails below as a non-digit.
  if (dot == std::string::npos || dot == head.size() || text.size() != dot + 1 + decimals)
    return false;
  for (std::size_t i = head.size(); i < text.size(); ++i)
    if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
  return true;
}

}  // namespace vt_test
