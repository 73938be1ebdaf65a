#include "comparators.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>

#include "arrays/arrays.h"
#include "arrays/random_draw.h"
#include "engine/phases.h"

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
    const std::int32_t k = vt::random_draw() % count;
    vt::swap(&values[k], &values[n]);
  }
}

void exchange_insertion_sort(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i)
    for (std::int32_t j = i; j > 0 && values[j] < values[j - 1]; --j)
      vt::swap(&values[j], &values[j - 1]);
}

void inline_exchange_insertion_sort(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i)
    for (std::int32_t j = i; j > 0 && values[j] < values[j - 1]; --j)
      std::swap(values[j], values[j - 1]);
}

void binary_insertion_sort(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i) {
    const std::int32_t moving = values[i];
    std::int32_t* place = std::upper_bound(values, values + i, moving);
    std::memmove(place + 1, place, std::size_t(values + i - place) * sizeof *values);
    *place = moving;
  }
}

void direct_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                       std::int32_t* counts, std::int32_t* stores, std::int32_t capacity) {
  if (n <= 0) return;
  const vt::detail::bucket_divider divider = vt::detail::make_bucket_divider(n, b);
  for (std::int32_t p = 0; p < n; ++p) {
    const std::int32_t value = arr[p];
    const std::int32_t bucket = vt::detail::bucket_of(value, divider);
    if (bucket < 0) continue;
    stores[std::size_t(bucket) * std::size_t(capacity) + std::size_t(counts[bucket])] = value;
    ++counts[bucket];
  }
}

void division_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                         std::int32_t* counts, std::int32_t* stores, std::int32_t capacity) {
  for (std::int32_t p = 0; p < n; ++p) {
    const std::int32_t value = arr[p];
    if (value > n) continue;
    const auto bucket =
        value < 1 ? 0 : static_cast<std::int32_t>((std::int64_t{value} * b - 1) / n);
    stores[std::size_t(bucket) * std::size_t(capacity) + std::size_t(counts[bucket])] = value;
    ++counts[bucket];
  }
}

bool printf_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i)
    if (std::fprintf(out, "%d ", values[i]) < 0) return false;
  return std::fputc('\n', out) != EOF;
}

bool to_chars_listing(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  // The buffer size of the program's own listing, so that only the formatting differs.
  constexpr std::size_t buffer_bytes = 1 << 16;
  constexpr std::size_t longest_element_text = 12;  // "-2147483648 "
  char buffer[buffer_bytes];
  char* const flush_mark = buffer + buffer_bytes - longest_element_text;
  char* cursor = buffer;
  for (std::int32_t i = 0; i < count; ++i) {
    char* const digits_end =
        std::to_chars(cursor, cursor + longest_element_text - 1, values[i]).ptr;
    *digits_end = ' ';
    cursor = digits_end + 1;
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

}  // namespace bench
