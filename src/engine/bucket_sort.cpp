#include "engine/bucket_sort.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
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

// Maps the zero-filled slab of `elements` integers that holds every store, or
// returns null when its size does not fit in size_t, is 0, or cannot be
// mapped. The stores together reserve b * n elements but fill only n, so the
// mapping reserves no swap (a slab larger than memory is then still given, and
// only the pages written are ever backed), and it asks for small pages: a
// first write into each store that faulted in a whole huge page would clear
// 2 MiB per bucket, many times the distribution's own cost (bench/README.md).
std::int32_t* map_stores(std::uint64_t elements) {
  const std::size_t bytes = bytes_of(elements);
  if (bytes == 0) return nullptr;
  void* slab = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (slab == MAP_FAILED) return nullptr;
  madvise(slab, bytes, MADV_NOHUGEPAGE);  // advice only: a refusal changes nothing
  return static_cast<std::int32_t*>(slab);
}

// The memory the machine can back: its RAM and swap, as the kernel counts
// them when it decides whether an ordinary allocation can be granted.
std::uint64_t backable_bytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return UINT64_MAX;
  return (std::uint64_t(info.totalram) + info.totalswap) * info.mem_unit;
}

// True when the stores' writes can be backed. The mapping reserves nothing,
// so this is the kernel's check put back for what the distribution will write
// (bucket_sort_bytes counts it): past that the run could only end in the
// out-of-memory killer.
bool stores_fit(const bucket_sort_memory& memory) {
  return memory.store_bytes + memory.table_bytes <= backable_bytes();
}

}  // namespace

bucket_sort_memory bucket_sort_bytes(std::int32_t n, std::int32_t b) {
  const std::int32_t capacity = std::max(n, 0);
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // Each bucket gets an element when b <= n; each element a bucket of its own
  // when b >= n.
  const std::uint64_t buckets_written = std::uint64_t(std::min(b, capacity));
  const std::uint64_t pages_per_bucket = 2;  // its first store page, its page-table page
  bucket_sort_memory memory;
  memory.table_bytes = bytes_of(3 * std::uint64_t(b));
  memory.store_bytes =
      buckets_written * pages_per_bucket * page + bytes_of(std::uint64_t(capacity));
  memory.store_mapping_bytes = bytes_of(std::uint64_t(b) * std::uint64_t(capacity));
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
  const std::uint64_t store_elements = std::uint64_t(b) * std::uint64_t(capacity);
  std::int32_t* stores = stores_fit(bucket_sort_bytes(n, b)) ? map_stores(store_elements) : nullptr;
  if (stores == nullptr && store_elements > 0) {
    std::free(tables);
    return {"the bucket stores", store_elements, sizeof(std::int32_t)};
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
           bytes_of(std::uint64_t(arrays->bucket_count) * std::uint64_t(arrays->capacity)));
  std::free(arrays->limits);  // the block that also holds counts and offsets
  *arrays = bucket_arrays{};
}

}  // namespace vt
