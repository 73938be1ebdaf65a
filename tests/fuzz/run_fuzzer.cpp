// libFuzzer target over the program's whole input, its argument and its
// standard input, run through vt::run on in-memory streams, with a standard
// output that may fail.
//
// Input layout:
//
//   argument SEP standard-input [NUL failure]
//
// SEP is the input's first NUL or newline: the bytes before it are
// thread_count (argv[1]). Standard input runs from SEP to the next NUL or to
// the end. An input with neither NUL nor newline runs the program without an
// argument, the whole input on standard input.
//
// The failure, after that second NUL, makes standard output a stream whose
// writes fail once it has taken a number of bytes: decimal digits giving that
// count (none is 0, more than fit in 64 bits is no failure), then any of the
// letters 's' (the writes fail with ENOSPC rather than EIO), 'u' (standard
// output is unbuffered) and 'l' (line buffered); the stream is fully
// buffered otherwise, as a file or a pipe is. Writes are taken in full up to
// the count; the one that crosses it is taken in part and fails, as on a full
// disk, and so does every one after it. Without the failure, standard output
// never fails.
//
// Inputs whose thread_count parses above max_fuzzed_thread_count, or whose
// element count reads above max_fuzzed_element_count, are skipped (and kept
// out of the corpus): past those, an input repeats the same code over more
// memory and time, and the process tests cover the large sizes.
//
// Beyond not crashing, leaking or tripping a sanitizer, every run must keep
// the program's promises: exit status 0 or 1; standard error short and in
// printable ASCII (the argument is echoed escaped and cut); status 0 with
// nothing on standard error, a permutation of 1..N on the first line (rand is
// never seeded, so repeated runs in one process draw different ones), 1..N on
// the second and the timing line last, all of it written by the time vt::run
// returns; status 1 with a message on standard error and nothing on standard
// output, or the first line alone when a later step failed. When standard
// output refused a write: status 1, "cannot write standard output: " and the
// reason the stream gave as the whole of standard error, and what the stream
// took a prefix of what a complete run prints.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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
// More than any message the program writes, its usage line included: the
// argument is echoed cut at 40 bytes.
constexpr std::size_t max_error_bytes = 400;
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

// Whether text, a line cut anywhere, could begin a permutation listing of
// 1..n: distinct values "v " in 1..n, the last perhaps cut inside its digits.
bool is_permutation_listing_prefix(std::string_view text, std::int32_t n) {
  std::vector<bool> seen(std::size_t(n > 0 ? n : 0) + 1, false);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '1' || text[i] > '9') return false;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + (text[i] - '0');
      if (value > n) return false;
    }
    if (i == text.size()) return true;  // cut inside the value
    if (text[i] != ' ' || seen[std::size_t(value)]) return false;
    seen[std::size_t(value)] = true;
    ++i;
  }
  return true;
}

// Whether text could begin a timing line: "Total waktu ", digits, '.', six
// digits, cut anywhere.
bool is_timing_line_prefix(std::string_view text) {
  const std::string_view head = "Total waktu ";
  if (text.size() <= head.size()) return head.substr(0, text.size()) == text;
  if (text.substr(0, head.size()) != head) return false;
  const std::string_view number = text.substr(head.size());
  const std::size_t dot = number.find('.');
  constexpr std::size_t decimals = 6;
  if (dot == 0 || (dot != std::string_view::npos && number.size() > dot + 1 + decimals))
    return false;
  for (std::size_t i = 0; i < number.size(); ++i)
    if (i != dot && (number[i] < '0' || number[i] > '9')) return false;
  return true;
}

// Whether out is a prefix of what a complete run with n elements prints.
bool is_complete_run_prefix(const std::string& out, std::int32_t n) {
  const std::size_t first_end = out.find('\n');
  if (first_end == std::string::npos) return is_permutation_listing_prefix(out, n);
  if (!is_permutation_listing(out.substr(0, first_end), n)) return false;
  const std::string second = sorted_listing(n);
  const std::string_view rest = std::string_view(out).substr(first_end + 1);
  if (rest.size() <= second.size()) return second.compare(0, rest.size(), rest) == 0;
  return rest.substr(0, second.size()) == second &&
         is_timing_line_prefix(rest.substr(second.size()));
}

// Standard output as the input configures it: everything it took, and
// whether it refused a write.
struct output_stream {
  std::string taken;
  std::uint64_t capacity = UINT64_MAX;  // bytes it takes before it fails
  int error = EIO;                      // errno of a refused write
  bool refused = false;
};

// fopencookie's write: takes what fits under the capacity. A write that does
// not fit in full is the stream's failure: stdio treats a short count as an
// error and does not retry, so errno must say why, as write(2)'s would.
ssize_t write_output(void* cookie, const char* data, std::size_t size) {
  auto* stream = static_cast<output_stream*>(cookie);
  const std::uint64_t room = stream->capacity - stream->taken.size();
  const std::size_t taken = std::size_t(std::min<std::uint64_t>(size, room));
  stream->taken.append(data, taken);
  if (taken < size) {
    stream->refused = true;
    errno = stream->error;
  }
  return ssize_t(taken);
}

// The failure's text: the capacity, its error and the buffering it sets.
void configure_output(std::string_view failure, output_stream* stream, int* buffering) {
  std::size_t i = 0;
  std::uint64_t capacity = 0;
  bool overflow = false;
  for (; i < failure.size() && failure[i] >= '0' && failure[i] <= '9'; ++i)
    overflow = overflow || __builtin_mul_overflow(capacity, 10, &capacity) ||
               __builtin_add_overflow(capacity, std::uint64_t(failure[i] - '0'), &capacity);
  stream->capacity = overflow ? UINT64_MAX : capacity;
  for (; i < failure.size(); ++i) {
    if (failure[i] == 's') stream->error = ENOSPC;
    if (failure[i] == 'u') *buffering = _IONBF;
    if (failure[i] == 'l') *buffering = _IOLBF;
  }
}

// Checks one run's outcome against the promises listed at the top.
void check(bool has_argument, std::int32_t n, int status, const output_stream& stream,
           const std::string& err, long input_read) {
  const std::string& out = stream.taken;
  if (status != 0 && status != 1) broken("exit status is 0 or 1", out, err);
  if (err.size() > max_error_bytes) broken("standard error stays short", out, err);
  for (const char c : err)
    if ((c < ' ' || c > '~') && c != '\n')
      broken("standard error holds printable ASCII alone", out, err);
  if (!has_argument) {
    if (status != 1 || out != "" || err != usage_line)
      broken("no argument prints the usage line", out, err);
    if (input_read != 0) broken("no argument reads no input", out, err);
    return;
  }
  if (stream.refused) {
    const std::string message =
        message_prefix + "cannot write standard output: " + std::strerror(stream.error) + "\n";
    if (status != 1 || err != message)
      broken("a refused write ends the run with its message", out, err);
    if (!is_complete_run_prefix(out, n))
      broken("what standard output took begins a complete run", out, err);
    return;
  }
  const std::size_t first_end = out.find('\n');
  const bool first_line_valid =
      first_end != std::string::npos && is_permutation_listing(out.substr(0, first_end), n);
  if (status == 1) {
    if (err.compare(0, message_prefix.size(), message_prefix) != 0 &&
        err.find(usage_line) == std::string::npos)
      broken("a failure is reported on standard error", out, err);
    if (err.rfind(message_prefix + "cannot write standard output", 0) == 0)
      broken("a write failure is reported only when a write failed", out, err);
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
  output_stream stream;
  int buffering = _IOFBF;
  const std::size_t failure_at = input.find('\0');
  if (has_argument && failure_at != std::string::npos) {
    configure_output(std::string_view(input).substr(failure_at + 1), &stream, &buffering);
    input.resize(failure_at);
  }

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
  char* err_text = nullptr;
  std::size_t err_size = 0;
  const cookie_io_functions_t output_functions{nullptr, write_output, nullptr, nullptr};
  std::FILE* out = fopencookie(&stream, "w", output_functions);
  std::FILE* err = open_memstream(&err_text, &err_size);
  if (in == nullptr || out == nullptr || err == nullptr) std::abort();
  if (setvbuf(out, nullptr, buffering, BUFSIZ) != 0) std::abort();

  const char* argv[] = {"vornikel_tasphrine", argument.c_str(), nullptr};
  const int status = vt::run(has_argument ? 2 : 1, argv, in, out, err);
  const long input_read = std::ftell(in);
  // What the run left unwritten in the buffer when it returned was not
  // written: the check sees the stream as it stands now.
  const output_stream written = stream;
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  const std::string err_string(err_text, err_size);
  std::free(err_text);

  check(has_argument, n, status, written, err_string, input_read);
  return 0;
}
