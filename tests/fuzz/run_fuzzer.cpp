// libFuzzer target over the program's whole input, its argument and its
// standard input, run through vt::run on in-memory streams.
//
// An input is split at its first NUL or newline: the bytes before it are
// thread_count (argv[1]), the bytes after it standard input. An input with
// neither runs the program without an argument, the whole input on standard
// input.
//
// Inputs whose thread_count parses above max_fuzzed_thread_count, or whose
// element count reads above max_fuzzed_element_count, are skipped (and kept
// out of the corpus): past those, an input repeats the same code over more
// memory and time, and the process tests cover the large sizes.
//
// Beyond not crashing, leaking or tripping a sanitizer, every run must keep
// the program's promises: exit status 0 or 1; status 0 with nothing on
// standard error, a permutation of 1..N on the first line (rand is never
// seeded, so repeated runs in one process draw different ones), 1..N on the
// second and the timing line last; status 1 with a message on standard error
// and nothing on standard output, or the first line alone when a later step
// failed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/inputs.h"
#include "driver/run.h"
#include "output_format.h"

namespace {

// Enough threads for teams larger than the machine and for buckets left
// empty, few enough that one run stays within milliseconds.
constexpr std::int32_t max_fuzzed_thread_count = 64;
// Enough elements to fill several listing buffers' worth of text, few enough
// that the quadratic insertion sort of one bucket stays fast.
constexpr std::int32_t max_fuzzed_element_count = 5000;
// libFuzzer's return value for an input it should not keep.
constexpr int reject_input = -1;

using vt_test::is_timing_line;
using vt_test::message_prefix;
using vt_test::sorted_listing;
using vt_test::usage_line;

// Reports a broken promise and aborts, which libFuzzer records as a crash.
[[noreturn]] void broken(const char* promise, const std::string& out, const std::string& err) {
  std::fprintf(stderr,
               "broken promise: %s\n--- stdout (%zu bytes, first 300) ---\n%.300s\n"
               "--- stderr ---\n%s\n",
               promise, out.size(), out.c_str(), err.c_str());
  std::abort();
}

// The element count that vt::run will read from these bytes.
vt::parsed_input element_count_of(std::string& input) {
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  if (in == nullptr) std::abort();
  const vt::parsed_input n = vt::read_element_count(in);
  std::fclose(in);
  return n;
}

// Whether line (without its newline) is "v " for each value of a
// permutation of 1..n, printed in decimal without leading zeros.
bool is_permutation_listing(const std::string& line, std::int32_t n) {
  std::vector<bool> seen(std::size_t(n > 0 ? n : 0) + 1, false);
  std::int64_t count = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] < '1' || line[i] > '9') return false;
    std::int64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      value = value * 10 + (line[i] - '0');
      if (value > n) return false;
    }
    if (i == line.size() || line[i] != ' ' || seen[std::size_t(value)]) return false;
    seen[std::size_t(value)] = true;
    ++count;
    ++i;
  }
  return count == std::max<std::int64_t>(n, 0);
}

// Checks one run's outcome against the promises listed at the top.
void check(bool has_argument, std::int32_t n, int status, const std::string& out,
           const std::string& err, long input_read) {
  if (status != 0 && status != 1) broken("exit status is 0 or 1", out, err);
  if (!has_argument) {
    if (status != 1 || out != "" || err != usage_line)
      broken("no argument prints the usage line", out, err);
    if (input_read != 0) broken("no argument reads no input", out, err);
    return;
  }
  const std::size_t first_end = out.find('\n');
  const bool first_line_valid =
      first_end != std::string::npos && is_permutation_listing(out.substr(0, first_end), n);
  if (status == 1) {
    if (err.compare(0, message_prefix.size(), message_prefix) != 0 &&
        err.find(usage_line) == std::string::npos)
      broken("a failure is reported on standard error", out, err);
    if (!out.empty() && !(first_line_valid && first_end + 1 == out.size()))
      broken("a failure leaves standard output empty or the first line alone", out, err);
    return;
  }
  if (!err.empty()) broken("a complete run writes nothing on standard error", out, err);
  if (!first_line_valid) broken("the first line is a permutation of 1..N", out, err);
  const std::string second = sorted_listing(n);
  if (out.compare(first_end + 1, second.size(), second) != 0)
    broken("the second line is 1..N", out, err);
  if (!is_timing_line(out.substr(first_end + 1 + second.size())))
    broken("the timing line comes last, without a newline", out, err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string whole(reinterpret_cast<const char*>(data), size);
  const std::size_t split = whole.find_first_of(std::string("\n\0", 2));
  const bool has_argument = split != std::string::npos;
  const std::string argument = has_argument ? whole.substr(0, split) : "";
  std::string input = has_argument ? whole.substr(split + 1) : whole;

  std::int32_t n = 0;
  if (has_argument) {
    const vt::parsed_input b = vt::parse_thread_count(argument.c_str());
    if (b.status == vt::input_status::ok && b.value > max_fuzzed_thread_count) return reject_input;
    const vt::parsed_input count = element_count_of(input);
    if (count.status == vt::input_status::ok && count.value > max_fuzzed_element_count)
      return reject_input;
    n = count.value;
  }

  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  char* out_text = nullptr;
  char* err_text = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_text, &out_size);
  std::FILE* err = open_memstream(&err_text, &err_size);
  if (in == nullptr || out == nullptr || err == nullptr) std::abort();

  const char* argv[] = {"vornikel_tasphrine", argument.c_str(), nullptr};
  const int status = vt::run(has_argument ? 2 : 1, argv, in, out, err);
  const long input_read = std::ftell(in);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  const std::string out_string(out_text, out_size), err_string(err_text, err_size);
  std::free(out_text);
  std::free(err_text);

  check(has_argument, n, status, out_string, err_string, input_read);
  return 0;
}
