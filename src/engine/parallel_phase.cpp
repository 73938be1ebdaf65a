// The only parallel code of the program.
//
// Concurrency rule: every bucket index belongs to exactly one thread of the
// team (its static block). That thread alone writes the bucket's store (by
// sorting it) and the run arr[offsets[i], offsets[i] + counts[i]); the runs are
// disjoint. counts, offsets and the array descriptor are only read. Everything
// read was written by the calling thread before the region starts, and the
// region's closing barrier orders every write before the caller goes on. No
// locks or atomics are needed.
//
// In the phase-timed build each thread also records its times in slots[t],
// t its thread number, which no other thread writes; the calling thread
// allocates the slots before the region and reads them after its barrier
// (engine/phase_marks.cpp). In the ordinary build slots is null and nothing
// is recorded.
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "arrays/arrays.h"
#include "engine/phase_marks.h"
#include "engine/phases.h"

namespace vt::detail {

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

std::int32_t requested_team_size(std::int32_t b, std::int32_t thread_limit) {
  return std::min({b, max_team_size, thread_limit});
}

void sort_buckets_into(std::int32_t* arr, const bucket_arrays& arrays) {
  const std::int32_t b = arrays.bucket_count;
  const std::int32_t team = requested_team_size(b, omp_get_thread_limit());
  phase::thread_slot* slots = phase::begin_region(team);
#pragma omp parallel num_threads(team) default(none) shared(arr, arrays, b, slots)
  {
    phase::thread_started(slots, omp_get_thread_num(), omp_get_num_threads());
    const index_block mine = static_block(b, omp_get_num_threads(), omp_get_thread_num());
    for (std::int32_t i = mine.begin; i < mine.end; ++i) {
      std::int32_t* store = arrays.stores + std::size_t(i) * std::size_t(arrays.capacity);
      const std::int32_t count = arrays.counts[i];
      vt::sort(store, count);
      if (count > 0)
        std::memcpy(arr + arrays.offsets[i], store, std::size_t(count) * sizeof *store);
    }
    phase::thread_finished(slots, omp_get_thread_num());
  }
  phase::end_region(slots);
}

}  // namespace vt::detail
