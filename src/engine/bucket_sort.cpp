#include "engine/bucket_sort.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/detail/steps.h"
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
// stores together reserve room for b * n elements but fill only n, so the
// mapping reserves no swap: a slab larger than memory is still given, and
// only the pages written are backed (bucket_sort_bytes counts them for the
// caller's check). It asks for small pages: a first write into each store
// that faulted in a whole huge page would clear 2 MiB per bucket, many times
// the distribution's own cost (bench/README.md).
std::int32_t* map_stores(std::uint64_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
  void* slab = mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (slab == MAP_FAILED) return nullptr;
  madvise(slab, std::size_t(bytes), MADV_NOHUGEPAGE);  // advice only: a refusal changes nothing
  return static_cast<std::int32_t*>(slab);
}

// The stores' written part as spans_reached takes it.
struct written_stores {
  std::uint64_t count = 0;          // stores that receive an element
  std::uint64_t all = 0;            // stores in the mapping, written or not
  std::uint64_t largest_bytes = 0;  // the most bytes one store receives
  std::uint64_t stride = 0;         // bytes from one store's start to the next
  std::uint64_t mapping = 0;        // bytes of the whole mapping
  std::uint64_t page = 0;           // bytes of a page, on whose boundary the mapping starts
};

// The most aligned spans of `span` bytes (a power of two, a page or more)
// that the stores' written bytes reach into, whatever the mapping's address:
// the pages written when span is a page, the page-table pages needed at a
// level whose pages each map span bytes otherwise.
//
// A store of d = q * span + r bytes (0 < r <= span) reaches q + 1 spans, and
// one more when it starts less than r bytes before a span's end. Every store
// starts at a multiple of a, the lowest set bit of the stride capped at a
// page (the mapping starts on a page); modulo span, the starts form a lattice
// of spacing g, that bit capped at span, each of whose points at most
// ceil(all / (span / g)) stores take. Of the a-multiples in the r bytes below
// a span's end, ceil(r / a) - 1, at most ceil((ceil(r / a) - 1) * a / g) are
// lattice points. The whole mapping reaches mapping / span + 2 spans at most.
std::uint64_t spans_reached(std::uint64_t span, const written_stores& stores) {
  if (stores.count == 0) return 0;
  const std::uint64_t q = (stores.largest_bytes - 1) / span;
  const std::uint64_t r = stores.largest_bytes - q * span;
  const std::uint64_t lowest_bit = stores.stride & (~stores.stride + 1);
  const std::uint64_t a = std::min(lowest_bit == 0 ? span : lowest_bit, stores.page);
  const std::uint64_t g = std::min(lowest_bit == 0 ? span : lowest_bit, span);
  const std::uint64_t below_end = (r + a - 1) / a - 1;
  const std::uint64_t lattice_points = (below_end * a + g - 1) / g;
  const std::uint64_t per_point = (stores.all + span / g - 1) / (span / g);
  const std::uint64_t late_starts =
      std::min(stores.count, multiply_bytes(lattice_points, per_point));
  const std::uint64_t by_store = add_bytes(multiply_bytes(stores.count, q + 1), late_starts);
  return std::min(by_store, stores.mapping / span + 2);
}

}  // namespace

std::int32_t store_stride(std::int32_t n) {
  if (n <= 0) return 0;
  const auto page_elements =
      static_cast<std::int64_t>(sysconf(_SC_PAGESIZE)) / std::int64_t{sizeof(std::int32_t)};
  if (page_elements <= 0) return n;
  const std::int64_t rounded =
      (std::int64_t{n} + page_elements - 1) / page_elements * page_elements;
  return rounded <= INT32_MAX ? static_cast<std::int32_t>(rounded) : n;
}

store_layout store_layout_of(std::int32_t n, std::int32_t b) {
  const std::uint64_t stride = bytes_of(std::uint64_t(store_stride(n)));
  return {stride, multiply_bytes(std::uint64_t(b), stride)};
}

bucket_sort_memory bucket_sort_bytes(std::int32_t n, std::int32_t b, const team_memory& team) {
  const std::int32_t capacity = std::max(n, 0);
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const store_layout layout = store_layout_of(n, b);
  // Each bucket gets an element when b <= n; each element a bucket of its own
  // when b >= n. A permutation gives each bucket ceil(n / b) elements at most.
  written_stores stores;
  stores.count = std::uint64_t(std::min(b, capacity));
  stores.all = std::uint64_t(b);
  stores.largest_bytes =
      capacity == 0 ? 0 : bytes_of((std::uint64_t(capacity) + stores.all - 1) / stores.all);
  stores.stride = layout.stride_bytes;
  stores.mapping = layout.mapping_bytes;
  stores.page = page;
  // x86-64's four levels: a page of page table holds 512 entries, so its
  // pages map 2 MiB, 1 GiB and 512 GiB in turn; the top level's one page
  // exists already.
  constexpr std::uint64_t entries_per_table = 512;
  constexpr int table_levels = 3;
  std::uint64_t pages = spans_reached(page, stores);
  std::uint64_t span = page;
  for (int level = 0; level < table_levels; ++level) {
    span *= entries_per_table;
    pages = add_bytes(pages, spans_reached(span, stores));
  }
  const std::uint64_t threads = std::uint64_t(std::max(team.threads, 0));
  bucket_sort_memory memory;
  memory.table_bytes = bytes_of(3 * std::uint64_t(b));
  memory.store_bytes = multiply_bytes(pages, page);
  memory.store_mapping_bytes = layout.mapping_bytes;
  memory.team_bytes = multiply_bytes(threads, team.resident_bytes);
  memory.team_mapping_bytes = multiply_bytes(threads, team.mapping_bytes);
  return memory;
}

allocation_failure prepare_buckets(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                                   bucket_arrays* arrays) {
  phase::begin(phase::part::allocation);
  *arrays = bucket_arrays{};
  const std::int32_t capacity = store_stride(n);

  // limits, counts and offsets share one block: one allocation to fail
  // cleanly rather than three that each fit but together exhaust memory.
  const std::uint64_t table_elements = 3 * std::uint64_t(b);
  std::int32_t* tables = allocate_elements(table_elements);
  if (tables == nullptr) return {"the bucket tables", table_elements, sizeof(std::int32_t)};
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
