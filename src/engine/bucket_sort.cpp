#include "engine/bucket_sort.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/detail/steps.h"
#include "instrument/phase_marks.h"

namespace vt {
namespace {

// Allocates the bucket_table_count tables of b entries each (limits, counts,
// offsets) as one block, or returns null when that fails. Precondition: b >= 1.
std::int32_t* allocate_tables(std::int32_t b) {
  return static_cast<std::int32_t*>(
      std::malloc(bucket_table_count * std::size_t(b) * sizeof(std::int32_t)));
}

}  // namespace

std::int32_t* detail::map_stores(std::uint64_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
  void* slab = mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (slab == MAP_FAILED) return nullptr;
  madvise(slab, std::size_t(bytes), MADV_NOHUGEPAGE);  // advice only: a refusal changes nothing
  return static_cast<std::int32_t*>(slab);
}

allocation_failure prepare_buckets(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                                   bucket_arrays* arrays) {
  phase::begin(phase::part::allocation);
  *arrays = bucket_arrays{};
  const std::int32_t capacity = store_stride(n);

  // limits, counts and offsets share one block: one allocation to fail
  // cleanly rather than three that each fit but together exhaust memory.
  std::int32_t* tables = allocate_tables(b);
  if (tables == nullptr)
    return {"the bucket tables", bucket_table_count * std::uint64_t(b), sizeof(std::int32_t)};
  const store_layout layout = store_layout_of(n, b);
  std::int32_t* stores = detail::map_stores(layout.mapping_bytes);
  if (stores == nullptr && layout.mapping_bytes > 0) {
    std::free(tables);
    return {"the bucket stores", layout.mapping_bytes / sizeof(std::int32_t), sizeof(std::int32_t)};
  }

  *arrays = {b, capacity, tables, tables + b, tables + 2 * std::size_t(b), stores};
  phase::begin(phase::part::limits);
  detail::compute_limits(n, b, arrays->limits);
  phase::begin(phase::part::distribution);
  std::fill(arrays->counts, arrays->counts + b, 0);
  detail::distribute(arr, n, b, arrays->counts, arrays->stores, capacity);
  phase::begin(phase::part::offsets);
  compute_offsets(arrays->counts, b, arrays->offsets);
  return {};
}

allocation_failure bucket_sort(std::int32_t* arr, std::int32_t n, std::int32_t b, std::int32_t team,
                               bucket_arrays* arrays) {
  const allocation_failure failure = prepare_buckets(arr, n, b, arrays);
  if (failure.what == nullptr) detail::sort_buckets_into(arr, *arrays, team);
  return failure;
}

void release_bucket_arrays(bucket_arrays* arrays) {
  if (arrays->stores != nullptr)
    munmap(arrays->stores,
           std::size_t(store_layout_of(arrays->capacity, arrays->bucket_count).mapping_bytes));
  std::free(arrays->limits);  // the block that also holds counts and offsets
  *arrays = bucket_arrays{};
}

}  // namespace vt
