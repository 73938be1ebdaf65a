#include "engine/bucket_sort.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/steps.h"
#include "instrument/phase_marks.h"

namespace vt {
namespace {

// The bytes of `elements` 32-bit integers, or 0 when they do not fit in size_t.
std::size_t bytes_of(std::uint64_t elements) {
  std::size_t bytes = 0;
  return __builtin_mul_overflow(elements, sizeof(std::int32_t), &bytes) ? 0 : bytes;
}

// Allocates `elements` 32-bit integers, or returns null when the size does not
// fit in size_t or the allocation fails. Zero elements allocate nothing.
std::int32_t* allocate_elements(std::uint64_t elements) {
  const std::size_t bytes = bytes_of(elements);
  return bytes == 0 ? nullptr : static_cast<std::int32_t*>(std::malloc(bytes));
}

// Maps the zero-filled slab that holds every store, `bytes` long, or returns
// null when bytes is 0, does not fit in size_t, or cannot be mapped. The
// stores together reserve b * n elements but fill only n, so the mapping
// reserves no swap (a slab larger than memory is then still given, and only
// the pages written are ever backed), and it asks for small pages: a first
// write into each store that faulted in a whole huge page would clear 2 MiB
// per bucket, many times the distribution's own cost (bench/README.md).
// Whether the pages written fit is the caller's check (bucket_sort_bytes
// counts them).
std::int32_t* map_stores(std::uint64_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
  void* slab = mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (slab == MAP_FAILED) return nullptr;
  madvise(slab, std::size_t(bytes), MADV_NOHUGEPAGE);  // advice only: a refusal changes nothing
  return static_cast<std::int32_t*>(slab);
}

// The page-table pages at one level, whose pages each map `span` bytes, that
// the distribution's writes need: one for the first page of each of the
// `stores` stores written to, and one for each span the `element_bytes`
// written reach into; never more than the spans the whole mapping of
// `mapping_bytes` touches at any alignment.
std::uint64_t table_pages(std::uint64_t span, std::uint64_t stores, std::uint64_t element_bytes,
                          std::uint64_t mapping_bytes) {
  if (stores == 0) return 0;
  const std::uint64_t by_store = add_bytes(stores, element_bytes / span + 1);
  const std::uint64_t by_mapping = mapping_bytes / span + 2;
  return std::min(by_store, by_mapping);
}

}  // namespace

store_layout store_layout_of(std::int32_t n, std::int32_t b) {
  const std::uint64_t stride = bytes_of(std::uint64_t(std::max(n, 0)));
  return {stride, multiply_bytes(std::uint64_t(b), stride)};
}

bucket_sort_memory bucket_sort_bytes(std::int32_t n, std::int32_t b, const team_memory& team) {
  const std::int32_t capacity = std::max(n, 0);
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const store_layout layout = store_layout_of(n, b);
  // Each bucket gets an element when b <= n; each element a bucket of its own
  // when b >= n.
  const std::uint64_t stores_written = std::uint64_t(std::min(b, capacity));
  const std::uint64_t element_bytes = bytes_of(std::uint64_t(capacity));
  // x86-64's four levels: a page of page table holds 512 entries, so its
  // pages map 2 MiB, 1 GiB and 512 GiB in turn; the top level's one page
  // exists already.
  constexpr std::uint64_t entries_per_table = 512;
  constexpr int table_levels = 3;
  std::uint64_t pages = stores_written;
  std::uint64_t span = page;
  for (int level = 0; level < table_levels; ++level) {
    span *= entries_per_table;
    pages =
        add_bytes(pages, table_pages(span, stores_written, element_bytes, layout.mapping_bytes));
  }
  const std::uint64_t threads = std::uint64_t(std::max(team.threads, 0));
  bucket_sort_memory memory;
  memory.table_bytes = bytes_of(3 * std::uint64_t(b));
  memory.store_bytes = add_bytes(multiply_bytes(pages, page), element_bytes);
  memory.store_mapping_bytes = layout.mapping_bytes;
  memory.team_bytes = multiply_bytes(threads, team.resident_bytes);
  memory.team_mapping_bytes = multiply_bytes(threads, team.mapping_bytes);
  return memory;
}

allocation_failure prepare_buckets(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                                   bucket_arrays* arrays) {
  phase::begin(phase::part::allocation);
  *arrays = bucket_arrays{};
  const std::int32_t capacity = std::max(n, 0);

  // limits, counts and offsets share one block: one allocation to fail
  // cleanly rather than three that each fit but together exhaust memory.
  const std::uint64_t table_elements = 3 * std::uint64_t(b);
  std::int32_t* tables = allocate_elements(table_elements);
  if (tables == nullptr) return {"the bucket tables", table_elements, sizeof(std::int32_t)};
  // Every store has room for the whole input; they are slices of one slab,
  // whose untouched pages cost no memory.
  const store_layout layout = store_layout_of(n, b);
  std::int32_t* stores = map_stores(layout.mapping_bytes);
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

allocation_failure bucket_sort(std::int32_t* arr, std::int32_t n, std::int32_t b,
                               bucket_arrays* arrays) {
  const allocation_failure failure = prepare_buckets(arr, n, b, arrays);
  if (failure.what == nullptr) detail::sort_buckets_into(arr, *arrays);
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
