#include <emmintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/detail/config.h"
#include "engine/detail/steps.h"

namespace vt::detail {

void distribute_directly(const std::int32_t* arr, std::int32_t n, const bucket_divider& divider,
                         std::int32_t* counts, std::int32_t* stores, std::int32_t capacity) {
  for (std::int32_t p = 0; p < n; ++p) {
    const std::int32_t value = arr[p];
    const std::int32_t bucket = bucket_of(value, divider);
    if (bucket < 0) continue;
    stores[std::size_t(bucket) * std::size_t(capacity) + std::size_t(counts[bucket])] = value;
    ++counts[bucket];
  }
}

namespace {

// Copies a full buffer to its block-aligned place in a store without reading
// the store's lines first: streaming stores go to memory through the core's
// write-combining buffers, so a line that missed every cache holds up neither
// the stores behind it nor the reads of the buffers.
void stream_block(std::int32_t* to, const std::int32_t* buffer) {
  auto* out = reinterpret_cast<__m128i*>(to);
  const auto* in = reinterpret_cast<const __m128i*>(buffer);
  for (std::size_t k = 0; k < block_bytes / sizeof(__m128i); ++k)
    _mm_stream_si128(out + k, _mm_load_si128(in + k));
}

// Writes in, ahead of the distribution, the pages of each store that its
// elements will fill when arr is a permutation of 1..n: bucket i's count of
// values, ((i + 1) * n) / b - (i * n) / b, from the store's start. One
// madvise per store takes all of its pages at once, where the distribution's
// first writes would take a page fault each. Done only when a store expects a
// page of elements or more: for smaller stores the call replaces a single
// fault and costs as much. The distribution calls it only where it gathers:
// with fewer stores, each faulting in while its first page fills measured
// cheaper than the madvise (bench/README.md). The pages are those that
// bucket_sort_bytes counts (engine/memory.h); for any other input, the pages
// an element needs beyond them fault in as they come.
void populate_stores(std::int32_t n, std::int32_t b, std::int32_t* stores, std::int32_t capacity) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (std::uint64_t(n / b) * sizeof(std::int32_t) < page) return;
  for (std::int32_t i = 0; i < b; ++i) {
    const std::int64_t count = (std::int64_t{i} + 1) * n / b - std::int64_t{i} * n / b;
    const auto begin =
        reinterpret_cast<std::uintptr_t>(stores + std::size_t(i) * std::size_t(capacity));
    const std::uintptr_t end = begin + std::uintptr_t(count) * sizeof(std::int32_t);
    const std::uintptr_t first_page = begin / page * page;
    // Advice only: a kernel without it (before Linux 5.14) refuses, and the
    // pages fault in as they are written.
    madvise(reinterpret_cast<void*>(first_page), end - first_page, MADV_POPULATE_WRITE);
  }
}

}  // namespace

void distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b, std::int32_t* counts,
                std::int32_t* stores, std::int32_t capacity) {
  if (n <= 0) return;
  const bucket_divider divider = make_bucket_divider(n, b);
  // Gathering pays only where every bucket fills its buffer: b * block_elements <= n.
  const bool gather = b >= fewest_gathered_buckets && b <= most_gathered_buckets &&
                      std::int64_t{b} * block_elements <= n;
  auto* buffers = gather ? static_cast<std::int32_t*>(
                               std::aligned_alloc(block_bytes, std::size_t(b) * block_bytes))
                         : nullptr;
  if (buffers == nullptr) return distribute_directly(arr, n, divider, counts, stores, capacity);
  populate_stores(n, b, stores, capacity);

  // Software write-combining: each element goes into its bucket's buffer, and
  // a full buffer is copied to the store as one block. Every store begins on
  // a block's boundary, so slot s of a buffer holds the element that the s-th
  // integer of a block takes. A full buffer is copied when the bucket's next
  // element comes, just before that element takes slot 0: the buffer's last
  // element was stored a round of the other buckets earlier, so reading the
  // buffer does not wait for that store to complete, as it would right after
  // it.
  for (std::int32_t p = 0; p < n; ++p) {
    const std::int32_t value = arr[p];
    const std::int32_t bucket = bucket_of(value, divider);
    if (bucket < 0) continue;
    const std::int32_t position = counts[bucket];
    const std::int32_t slot = position % block_elements;
    std::int32_t* buffer = buffers + std::size_t(bucket) * block_elements;
    if (slot == 0 && position > 0)  // the buffer holds the block below position
      stream_block(stores + std::size_t(bucket) * std::size_t(capacity) + position - block_elements,
                   buffer);
    buffer[slot] = value;
    counts[bucket] = position + 1;
  }
  // Streaming stores are weakly ordered: the fence orders them before the
  // ordinary stores below and before the region's threads read the stores.
  _mm_sfence();
  // Every buffer still holds its store's last block, full or not.
  for (std::int32_t bucket = 0; bucket < b; ++bucket) {
    const std::int32_t end = counts[bucket];
    if (end == 0) continue;
    const std::int32_t begin = (end - 1) / block_elements * block_elements;
    std::memcpy(stores + std::size_t(bucket) * std::size_t(capacity) + begin,
                buffers + std::size_t(bucket) * block_elements,
                std::size_t(end - begin) * sizeof(std::int32_t));
  }
  std::free(buffers);
}

}  // namespace vt::detail
