// The only parallel code of the program.
//
// Concurrency rule: every bucket index belongs to exactly one thread of the
// team (its static block). That thread alone writes the bucket's store (by
// sorting it) and the run result[offsets[i], offsets[i] + counts[i]); the runs
// are disjoint. counts, offsets and the block descriptor are only read.
// Everything read was written by the calling thread before the region starts,
// and the region's closing barrier orders every write before the caller goes
// on. No locks or atomics are needed.
//
// In the phase-timed build each thread also records its times in slots[t],
// t its thread number, and its buckets' ends in its own stretch of marks,
// which no other thread writes; the calling thread allocates them before the
// region and reads them after its barrier (instrument/phase_marks.cpp). In
// the ordinary build slots is null and nothing is recorded.
#include <omp.h>

#include <cstddef>
#include <cstring>

#include "arrays/arrays.h"
#include "engine/detail/steps.h"
#include "instrument/phase_marks.h"

namespace vt {

index_block static_block(std::int32_t count, std::int32_t team, std::int32_t thread) {
  const std::int32_t base = count / team;
  const std::int32_t extra = count % team;
  if (thread < extra) {
    const std::int32_t begin = thread * (base + 1);
    return {begin, begin + base + 1};
  }
  const std::int32_t begin = thread * base + extra;
  return {begin, begin + base};
}

void sort_block_into(std::int32_t* result, const bucket_block& block, std::int32_t team) {
  const std::int32_t b = block.count;
  if (b <= 0) return;
  phase::thread_slot* slots = phase::begin_region(team, b);
#pragma omp parallel num_threads(team) default(none) shared(result, block, b, slots)
  {
    const std::int32_t thread = omp_get_thread_num();
    const index_block mine = static_block(b, omp_get_num_threads(), thread);
    phase::thread_started(slots, thread, omp_get_num_threads(), mine.begin, mine.end);
    for (std::int32_t i = mine.begin; i < mine.end; ++i) {
      const std::int32_t count = block.counts[i];
      if (block.stores == nullptr) {
        if (count > 0) vt::sort(result + block.offsets[i], count);
      } else {
        std::int32_t* store = block.stores + std::size_t(i) * std::size_t(block.capacity);
        vt::sort(store, count);
        if (count > 0)
          std::memcpy(result + block.offsets[i], store, std::size_t(count) * sizeof *store);
      }
      phase::bucket_finished(slots, thread, i - mine.begin);
    }
    phase::thread_finished(slots, thread);
  }
  phase::end_region(slots);
}

void detail::sort_buckets_into(std::int32_t* arr, const bucket_arrays& arrays, std::int32_t team) {
  sort_block_into(
      arr, {arrays.bucket_count, arrays.counts, arrays.offsets, arrays.stores, arrays.capacity},
      team);
}

}  // namespace vt
