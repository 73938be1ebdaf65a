#include "bucket_sort.h"

#include <algorithm>
#include <cstdlib>

namespace vt {
namespace {

// Allocates `elements` 32-bit integers, or returns null when the size does not
// fit in size_t or the allocation fails. Zero elements allocate nothing.
std::int32_t* allocate_elements(std::uint64_t elements) {
  if (elements == 0) return nullptr;
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(elements, sizeof(std::int32_t), &bytes)) return nullptr;
  return static_cast<std::int32_t*>(std::malloc(bytes));
}

}  // namespace

allocation_failure bucket_sort(std::int32_t* arr, std::int32_t n, std::int32_t b,
                               bucket_arrays* arrays) {
  *arrays = bucket_arrays{};
  const std::int32_t capacity = std::max(n, 0);

  // limits, counts and offsets share one block: one allocation to fail
  // cleanly rather than three that each fit but together exhaust memory.
  const std::uint64_t table_elements = 3 * std::uint64_t(b);
  std::int32_t* tables = allocate_elements(table_elements);
  if (tables == nullptr) return {"the bucket tables", table_elements, sizeof(std::int32_t)};
  // Every store has room for the whole input; they are slices of one block,
  // whose untouched pages cost no memory.
  const std::uint64_t store_elements = std::uint64_t(b) * std::uint64_t(capacity);
  std::int32_t* stores = allocate_elements(store_elements);
  if (stores == nullptr && store_elements > 0) {
    std::free(tables);
    return {"the bucket stores", store_elements, sizeof(std::int32_t)};
  }

  *arrays = {b, capacity, tables, tables + b, tables + 2 * std::size_t(b), stores};
  compute_limits(n, b, arrays->limits);
  std::fill(arrays->counts, arrays->counts + b, 0);
  distribute(arr, n, b, arrays->counts, arrays->stores, capacity);
  compute_offsets(arrays->counts, b, arrays->offsets);
  sort_buckets_into(arr, *arrays);
  return {};
}

void release_bucket_arrays(bucket_arrays* arrays) {
  std::free(arrays->stores);
  std::free(arrays->limits);  // the block that also holds counts and offsets
  *arrays = bucket_arrays{};
}

}  // namespace vt
