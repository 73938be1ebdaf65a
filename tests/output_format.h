// The program's output format, as the tests know it independently of the
// program's code: the listing, the timing line, the message prefix, the usage
// line, and which sanitizer the build runs under. The process, fault and fuzz
// tests all check against these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt_test {

// The sanitizer this build runs under; the program's own sources never know.
#if defined(VT_TEST_ASAN)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#if defined(VT_TEST_TSAN)
constexpr bool under_thread_sanitizer = true;
#else
constexpr bool under_thread_sanitizer = false;
#endif
constexpr bool under_sanitizer = under_address_sanitizer || under_thread_sanitizer;

// Every message the program writes to standard error begins with this.
inline const std::string message_prefix = "vornikel_tasphrine: ";
// The usage line, written alone when the argument is missing.
inline const std::string usage_line = "vornikel_tasphrine <thread_count>\n";

// The timing line as a regular expression: "%f" of the seconds, six decimals,
// and no newline.
inline const std::string timing_line_pattern = "Total waktu [0-9]+\\.[0-9]{6}";

// The listing format: each value as snprintf's "%d ", then a newline.
std::string listing(const std::vector<std::int32_t>& v);

// "1 2 ... n \n", or "\n" for n <= 0.
std::string sorted_listing(std::int32_t n);

// Whether text is exactly one timing line (timing_line_pattern), without a
// regular expression, for the fuzz target's speed.
bool is_timing_line(const std::string& text);

}  // namespace vt_test
