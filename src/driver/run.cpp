#include "driver/run.h"

#include <sys/mman.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "arrays/arrays.h"
#include "driver/detail/config.h"
#include "driver/inputs.h"
#include "driver/listing.h"
#include "driver/quote.h"
#include "driver/timing.h"
#include "engine/bucket_sort.h"
#include "instrument/phase_marks.h"

namespace vt {
namespace {

constexpr const char* usage_line = "vornikel_tasphrine <thread_count>\n";

}  // namespace

int fail(std::FILE* err, const char* format, ...) {
  std::fputs("vornikel_tasphrine: ", err);
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(err, format, arguments);
  va_end(arguments);
  std::fputc('\n', err);
  return 1;
}

namespace {

// Reports a thread_count that cannot be used, followed by the usage line.
int fail_thread_count(std::FILE* err, input_status status, const char* text) {
  char quoted[quoted_argument_size];
  quote_argument(text, quoted);
  switch (status) {
    case input_status::not_a_number:
      fail(err, "thread_count must be a number, not %s", quoted);
      break;
    case input_status::below_one:
      fail(err, "thread_count must be at least 1, not %s", quoted);
      break;
    default:
      fail(err, "thread_count must be at most %" PRId32 ", not %s", INT32_MAX, quoted);
      break;
  }
  std::fputs(usage_line, err);
  return 1;
}

// Reports an element count that could not be read from standard input.
int fail_element_count(std::FILE* err, input_status status) {
  switch (status) {
    case input_status::read_error:
      return fail(err, "cannot read the element count: %s", std::strerror(errno));
    case input_status::out_of_range:
      return fail(err, "the element count must lie between %" PRId32 " and %" PRId32, INT32_MIN,
                  INT32_MAX);
    default:
      return fail(err, "standard input must begin with the element count, a decimal integer");
  }
}

// Allocates `elements` 32-bit integers with std::malloc, or returns null when
// that fails. The huge pages that lie wholly inside the array are advised for
// it (huge_page_bytes says why). Every page of the array is written, so a huge
// page wastes nothing; the ends outside the first and last boundary keep small
// pages.
std::int32_t* allocate_array(std::size_t elements) {
  const std::size_t bytes = elements * sizeof(std::int32_t);
  auto* array = static_cast<std::int32_t*>(std::malloc(bytes));
  if (array == nullptr) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(array);
  const std::uintptr_t first = (begin + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
  const std::uintptr_t last = (begin + bytes) / huge_page_bytes * huge_page_bytes;
  // Advice only: a refusal, or a kernel without transparent huge pages, changes nothing.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  return array;
}

}  // namespace

int fail_allocation(std::FILE* err, const allocation_failure& failure) {
  char bytes[32];
  format_bytes(saturating_multiply(failure.elements, failure.element_bytes), bytes, sizeof bytes);
  return fail(err, "cannot allocate %s: %s (%" PRIu64 " elements)", failure.what, bytes,
              failure.elements);
}

int fail_memory(std::FILE* err, const memory_shortfall& shortfall) {
  constexpr std::size_t text_bytes = 32;
  char bytes[text_bytes], needed[text_bytes], available[text_bytes];
  format_bytes(shortfall.bytes, bytes, sizeof bytes);
  format_bytes(shortfall.needed, needed, sizeof needed);
  format_bytes(shortfall.available, available, sizeof available);
  const char* kind = shortfall.address_space ? " of address space" : "";
  if (shortfall.each)
    return fail(err, "cannot allocate %s: %s each needed, %s available (%s)", shortfall.what, bytes,
                available, shortfall.bound);
  if (shortfall.before == nullptr)
    return fail(err, "cannot allocate %s: %s%s needed, %s available (%s)", shortfall.what, bytes,
                kind, available, shortfall.bound);
  return fail(err, "cannot allocate %s: %s (%s with %s)%s needed, %s available (%s)",
              shortfall.what, bytes, needed, shortfall.before, kind, available, shortfall.bound);
}

int fail_output(std::FILE* err, const char* output_path) {
  // errno is cleared before the writes: a stream that accepted fewer bytes
  // than it was given without saying why leaves it at 0.
  const char* reason = errno != 0 ? std::strerror(errno) : "short write";
  if (output_path == nullptr) return fail(err, "cannot write standard output: %s", reason);
  char quoted[quoted_argument_size];
  quote_argument(output_path, quoted);
  return fail(err, "cannot write the output file %s: %s", quoted, reason);
}

bool read_inputs(int argc, const char* const* argv, std::FILE* in, std::FILE* err, std::int32_t* b,
                 std::int32_t* n) {
  if (argc <= 1) {
    std::fputs(usage_line, err);
    return false;
  }
  const parsed_input count = parse_thread_count(argv[1]);
  if (count.status != input_status::ok) {
    fail_thread_count(err, count.status, argv[1]);
    return false;
  }
  const parsed_input elements = read_element_count(in);
  if (elements.status != input_status::ok) {
    fail_element_count(err, elements.status);
    return false;
  }
  *b = count.value;
  *n = elements.value;
  return true;
}

bool check_memory(std::int32_t n, std::int32_t b, std::int32_t team, std::FILE* err) {
  const memory_shortfall shortfall =
      run_shortfall(n, b, team_memory_of(team), read_memory_available());
  if (shortfall.what == nullptr) return true;
  fail_memory(err, shortfall);
  return false;
}

bool generate_and_list(std::int32_t n, std::FILE* out, std::FILE* err, std::int32_t** arr,
                       const char* output_path) {
  const std::size_t elements = n > 0 ? std::size_t(n) : 0;
  *arr = allocate_array(elements);
  if (*arr == nullptr && elements > 0) {
    fail_allocation(err, {"the array", elements, sizeof(std::int32_t)});
    return false;
  }
  randomarr(*arr, n);
  phase::begin(phase::part::first_listing);
  errno = 0;  // what earlier reads left would otherwise name a short write
  // Flushed before the sort, so that the first line reaches its reader whole
  // even if the OpenMP runtime ends the process without returning (libomp
  // aborts when it cannot create the team).
  if (!write_listing(out, *arr, n) || std::fflush(out) != 0) {
    std::free(*arr);
    *arr = nullptr;
    fail_output(err, output_path);
    return false;
  }
  return true;
}

bool write_results(std::FILE* out, const std::int32_t* arr, std::int32_t n, double seconds) {
  phase::begin(phase::part::second_listing);
  errno = 0;  // as in generate_and_list
  const bool listed = write_listing(out, arr, n);
  phase::begin(phase::part::timing_line);
  return listed && write_timing(out, seconds) && std::fflush(out) == 0 && !std::ferror(out);
}

int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  phase::begin(phase::part::inputs);
  std::int32_t b = 0, n = 0;
  if (!read_inputs(argc, argv, in, err, &b, &n)) return 1;
  const std::int32_t team = team_size_for(b);
  if (!check_memory(n, b, team, err)) return 1;
  phase::begin(phase::part::randomarr);
  std::int32_t* arr = nullptr;
  if (!generate_and_list(n, out, err, &arr)) return 1;

  const std::clock_t start = std::clock();
  bucket_arrays arrays;
  const allocation_failure failure = bucket_sort(arr, n, b, team, &arrays);
  const std::clock_t end = std::clock();
  if (failure.what != nullptr) {
    std::free(arr);
    return fail_allocation(err, failure);
  }

  const double seconds = double(end - start) / double(CLOCKS_PER_SEC);
  const bool written = write_results(out, arr, n, seconds);
  const int saved_errno = errno;
  phase::begin(phase::part::release);
  release_bucket_arrays(&arrays);
  std::free(arr);
  errno = saved_errno;
  if (!written) return fail_output(err);
  phase::report(err, b, n, seconds);
  return 0;
}

}  // namespace vt
