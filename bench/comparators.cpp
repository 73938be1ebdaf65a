/*
 * Timing baselines for the shuffle, the insertion sort, the distribution and the listing, each a
 * plain function that benchmarks call through a pointer or a variant build links in. The
 * distributions share one signature, so parameters that a version has no use for stay unnamed.
 * Those that count add to counts without clearing it, so the caller zeroes it before each call.
 * Bucket i's store starts at stores + i * capacity.
 */
#include "comparators.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>

#include "arrays/arrays.h"
#include "driver/detail/config.h"
#include "engine/detail/steps.h"

namespace bench {

std::vector<std::int32_t> permutation(std::int32_t count) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(count));
  std::iota(v.begin(), v.end(), 1);
  std::shuffle(v.begin(), v.end(), std::mt19937(42));
  return v;
}

void literal_randomarr(std::int32_t* values, std::int32_t count) {
  if (count <= 0) return;
  for (std::int32_t i = 0; i < count; ++i) values[i] = i + 1;
  for (std::int32_t n = count - 1; n >= 0; --n) {
    // The draw spans the whole array on every pass, so k may equal n or name a place already
    // visited.
    const std::int32_t k = std::rand() % count;
    vt::swap(&values[k], &values[n]);
  }
}

namespace {

// vt::swap as a call, the exchange sort's yardstick: the program's own is
// written in line.
[[gnu::noinline]] void called_swap(std::int32_t* p, std::int32_t* q) { vt::swap(p, q); }

}  // namespace

void exchange_insertion_sort(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i)
    for (std::int32_t j = i; j > 0 && values[j] < values[j - 1]; --j)
      called_swap(&values[j], &values[j - 1]);
}

void inline_exchange_insertion_sort(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i)
    for (std::int32_t j = i; j > 0 && values[j] < values[j - 1]; --j)
      std::swap(values[j], values[j - 1]);
}

void binary_insertion_sort(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i) {
    const std::int32_t moving = values[i];
    // upper_bound stops past equal elements: inserting the last 5 of 2 5 7 5 gives index 2, one
    // element (7) moves up, and the 5 lands behind its equal.
    std::int32_t* place = std::upper_bound(values, values + i, moving);
    // The ranges overlap, which memmove allows; the length is zero when no earlier element is
    // greater.
    std::memmove(place + 1, place, std::size_t(values + i - place) * sizeof *values);
    *place = moving;
  }
}

void direct_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                       std::int32_t* counts, std::int32_t* stores, std::int32_t capacity) {
  if (n <= 0) return;
  vt::detail::distribute_directly(arr, n, vt::detail::make_bucket_divider(n, b), counts, stores,
                                  capacity);
}

void count_only_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                           std::int32_t* counts, std::int32_t* /*stores*/,
                           std::int32_t /*capacity*/) {
  if (n <= 0) return;
  const vt::detail::bucket_divider divider = vt::detail::make_bucket_divider(n, b);
  for (std::int32_t p = 0; p < n; ++p) {
    const std::int32_t bucket = vt::detail::bucket_of(arr[p], divider);
    // A negative bucket marks an element that is left out of the counts.
    if (bucket >= 0) ++counts[bucket];
  }
}

void scatter_only_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                             std::int32_t* counts, std::int32_t* /*stores*/,
                             std::int32_t /*capacity*/) {
  if (n <= 0) return;
  const vt::detail::bucket_divider divider = vt::detail::make_bucket_divider(n, b);
  // Allocated as distribute allocates them: aligned, and not cleared.
  auto* buffers = static_cast<std::int32_t*>(
      std::aligned_alloc(vt::detail::block_bytes, std::size_t(b) * vt::detail::block_bytes));
  if (buffers == nullptr) std::abort();
  for (std::int32_t p = 0; p < n; ++p) {
    const std::int32_t bucket = vt::detail::bucket_of(arr[p], divider);
    if (bucket < 0) continue;
    // The slot wraps at block_elements, so a full buffer is overwritten from its start instead of
    // being emptied.
    const std::int32_t slot = counts[bucket]++ % vt::detail::block_elements;
    buffers[std::size_t(bucket) * vt::detail::block_elements + std::size_t(slot)] = arr[p];
  }
  // Nothing reads the buffers before they are freed, so without this the compiler could drop the
  // writes being timed.
  asm volatile("" : : "r"(buffers) : "memory");  // the buffers' writes are kept
  std::free(buffers);
}

std::int32_t page_elements() {
  return static_cast<std::int32_t>(sysconf(_SC_PAGESIZE) / long{sizeof(std::int32_t)});
}

void pages_only_distribute(const std::int32_t* /*arr*/, std::int32_t n, std::int32_t b,
                           std::int32_t* /*counts*/, std::int32_t* stores, std::int32_t capacity) {
  const std::int64_t page = page_elements();
  for (std::int32_t i = 0; i < b; ++i) {
    // Bucket i's share of 1..n, in 64 bits because the product can pass 32. For n = 10 and b = 3
    // the shares are 3, 3 and 4, which add up to n.
    const std::int64_t count = (std::int64_t{i} + 1) * n / b - std::int64_t{i} * n / b;
    std::int32_t* store = stores + std::size_t(i) * std::size_t(capacity);
    // An empty bucket touches no page; volatile keeps the otherwise unused writes.
    for (std::int64_t k = 0; k < count; k += page)
      *static_cast<volatile std::int32_t*>(store + k) = 0;
  }
}

void division_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                         std::int32_t* counts, std::int32_t* stores, std::int32_t capacity) {
  for (std::int32_t p = 0; p < n; ++p) {
    const std::int32_t value = arr[p];
    if (value > n) continue;
    // Subtracting 1 keeps value n in the last bucket: with n = 10 and b = 3, value 3 gives 8 / 10
    // = 0, 4 gives 11 / 10 = 1 and 10 gives 29 / 10 = 2. Values below 1 go to bucket 0.
    const auto bucket =
        value < 1 ? 0 : static_cast<std::int32_t>((std::int64_t{value} * b - 1) / n);
    // The count before the increment is the next free place, so capacity must cover the fullest
    // bucket.
    stores[std::size_t(bucket) * std::size_t(capacity) + std::size_t(counts[bucket])] = value;
    ++counts[bucket];
  }
}

// Writes values[0, count) to out, each formatted by format(value, at), which
// writes at most 12 bytes ("-2147483648 ") and returns the end of its text,
// then a newline, through a buffer the size of the program's own, so that
// only the formatting differs from the program's listing.
template <typename Format>
bool buffered_listing(std::FILE* out, const std::int32_t* values, std::int32_t count,
                      Format format) {
  constexpr std::size_t longest_element_text = 12;
  // Calls with the same Format share this buffer, so they must not overlap in time.
  static char buffer[vt::listing_buffer_bytes];  // off the stack, as the program's own
  // Below this mark one more element always fits, and so does the closing newline, which is added
  // without a check.
  char* const flush_mark = buffer + vt::listing_buffer_bytes - longest_element_text;
  char* cursor = buffer;
  for (std::int32_t i = 0; i < count; ++i) {
    cursor = format(values[i], cursor);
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

bool printf_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i)
    if (std::fprintf(out, "%d ", values[i]) < 0) return false;
  return std::fputc('\n', out) != EOF;
}

bool to_chars_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  return buffered_listing(out, values, count, [](std::int32_t value, char* at) {
    constexpr std::size_t longest_digits = 11;  // "-2147483648"
    // Eleven characters hold any 32-bit value, so the conversion cannot fail and its error code is
    // not read.
    char* const digits_end = std::to_chars(at, at + longest_digits, value).ptr;
    *digits_end = ' ';
    return digits_end + 1;
  });
}

}  // namespace bench
