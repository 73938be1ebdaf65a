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
// t its thread number, which no other thread writes; the calling thread
// allocates the slots before the region and reads them after its barrier
// (instrument/phase_marks.cpp). In the ordinary build slots is null and nothing
// is recorded.
#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "arrays/arrays.h"
#include "engine/detail/steps.h"
#include "instrument/phase_marks.h"

namespace vt {
namespace {

// The team size the region requests for `buckets` buckets: requested_team_size
// at the runtime's thread limit and the calling thread's stack.
std::int32_t team_size_for(std::int32_t buckets) {
  rlimit stack{};
  const std::uint64_t stack_limit =
      getrlimit(RLIMIT_STACK, &stack) == 0 ? stack.rlim_cur : UINT64_MAX;
  return detail::requested_team_size(
      buckets, std::min(omp_get_thread_limit(), detail::stack_team_limit(stack_limit)));
}

// bytes rounded up to whole pages of `page` bytes, saturated.
std::uint64_t whole_pages(std::uint64_t bytes, std::uint64_t page) {
  return bytes > UINT64_MAX - page ? UINT64_MAX : (bytes + page - 1) / page * page;
}

}  // namespace

bool parse_stack_size(const char* text, std::uint64_t* bytes) {
  if (text == nullptr) return false;
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (blank(*text)) ++text;
  if (*text == '\0') return false;
  // strtoul, as libgomp uses: a sign is taken, and "-1" is ULONG_MAX.
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text) return false;
  while (blank(*end)) ++end;
  int shift = 10;
  if (*end != '\0') {
    switch (std::tolower(static_cast<unsigned char>(*end))) {
      case 'b':
        shift = 0;
        break;
      case 'k':
        shift = 10;
        break;
      case 'm':
        shift = 20;
        break;
      case 'g':
        shift = 30;
        break;
      default:
        return false;
    }
    ++end;
    while (blank(*end)) ++end;
    if (*end != '\0') return false;
  }
  const std::uint64_t wide = value;
  if (((wide << shift) >> shift) != wide) return false;
  *bytes = wide << shift;
  return true;
}

team_memory bucket_sort_team(std::int32_t b) {
  team_memory team;
  team.threads = team_size_for(b) - 1;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // glibc gives a thread whose stack size is not set the default attribute's:
  // RLIMIT_STACK's soft limit, or 2 MiB when it is unlimited; and a guard
  // page below every stack.
  std::size_t default_stack = std::size_t(8) << 20, guard = page;
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &default_stack);
    pthread_attr_getguardsize(&attributes, &guard);
    pthread_attr_destroy(&attributes);
  }
#ifdef KMP_VERSION_MAJOR
  // libomp: its own reading of KMP_STACKSIZE, OMP_STACKSIZE and
  // GOMP_STACKSIZE, else its default, which it tells.
  const std::uint64_t stack = kmp_get_stacksize_s();
  static_cast<void>(default_stack);
  const std::uint64_t threads = std::uint64_t(std::max(team.threads, 1));
  const std::uint64_t arenas =
      std::min(threads, detail::malloc_arenas_per_core * std::uint64_t(std::max(get_nprocs(), 1)));
  const std::uint64_t arena_share = (arenas * detail::malloc_arena_bytes + threads - 1) / threads;
  team.resident_bytes = detail::libomp_thread_resident_bytes;
  team.mapping_bytes = detail::libomp_thread_data_bytes + arena_share;
#else
  // libgomp: OMP_STACKSIZE, else GOMP_STACKSIZE, each only when it parses;
  // glibc refuses a size below PTHREAD_STACK_MIN and libgomp then keeps the
  // default.
  std::uint64_t stack = 0;
  if ((!parse_stack_size(std::getenv("OMP_STACKSIZE"), &stack) &&
       !parse_stack_size(std::getenv("GOMP_STACKSIZE"), &stack)) ||
      stack < std::uint64_t(PTHREAD_STACK_MIN))
    stack = default_stack;
  team.resident_bytes = detail::libgomp_thread_resident_bytes;
#endif
  team.stack_bytes = whole_pages(stack, page);
  team.mapping_bytes =
      add_bytes(team.mapping_bytes, add_bytes(team.stack_bytes, whole_pages(guard, page)));
  return team;
}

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

std::int32_t detail::requested_team_size(std::int32_t b, std::int32_t thread_limit) {
  return std::min({b, max_team_size, thread_limit});
}

std::int32_t detail::stack_team_limit(std::uint64_t stack_limit) {
  if (stack_limit <= stack_reserved_bytes + stack_bytes_per_thread) return 1;
  const std::uint64_t threads = (stack_limit - stack_reserved_bytes) / stack_bytes_per_thread;
  return threads >= std::uint64_t(INT32_MAX) ? INT32_MAX : std::int32_t(threads);
}

void sort_block_into(std::int32_t* result, const bucket_block& block) {
  const std::int32_t b = block.count;
  if (b <= 0) return;
  const std::int32_t team = team_size_for(b);
  phase::thread_slot* slots = phase::begin_region(team);
#pragma omp parallel num_threads(team) default(none) shared(result, block, b, slots)
  {
    phase::thread_started(slots, omp_get_thread_num(), omp_get_num_threads());
    const index_block mine = static_block(b, omp_get_num_threads(), omp_get_thread_num());
    for (std::int32_t i = mine.begin; i < mine.end; ++i) {
      const std::int32_t count = block.counts[i];
      if (block.stores == nullptr) {
        if (count > 0) vt::sort(result + block.offsets[i], count);
        continue;
      }
      std::int32_t* store = block.stores + std::size_t(i) * std::size_t(block.capacity);
      vt::sort(store, count);
      if (count > 0)
        std::memcpy(result + block.offsets[i], store, std::size_t(count) * sizeof *store);
    }
    phase::thread_finished(slots, omp_get_thread_num());
  }
  phase::end_region(slots);
}

void detail::sort_buckets_into(std::int32_t* arr, const bucket_arrays& arrays) {
  sort_block_into(
      arr, {arrays.bucket_count, arrays.counts, arrays.offsets, arrays.stores, arrays.capacity});
}

}  // namespace vt
