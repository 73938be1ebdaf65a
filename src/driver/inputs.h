// Reading the program's two inputs: the thread_count argument and the element
// count on standard input.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vt {

enum class input_status { ok, not_a_number, below_one, out_of_range, read_error };

struct parsed_input {
  input_status status;
  std::int32_t value;  // meaningful only when status is ok
};

// Converts thread_count as strtol does in base 10: leading white space, an
// optional sign, then the leading digits; anything after them is ignored.
// Fails when there are no digits, when the value is below 1, or when it does
// not fit in 32 signed bits.
parsed_input parse_thread_count(const char* text);

// Reads one decimal integer from `in` the way "%d" does (leading white space, an
// optional sign, the digits that follow) and consumes nothing after it. Fails
// when no digits come, when the value does not fit in 32 signed bits, or when
// the stream reports an error. A negative count is returned as it is.
parsed_input read_element_count(std::FILE* in);

}  // namespace vt
