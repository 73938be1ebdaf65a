// Marks at the boundaries of the parts of a run, for the phase-timed build
// (vornikel_tasphrine_phases, compiled with VT_PHASE_TIMING=1). Each mark
// ends the part under way and begins the next; the parts follow each other on
// one CLOCK_MONOTONIC timeline, and the last call writes them to standard
// error as one JSON line. Without VT_PHASE_TIMING every function here is an
// empty inline one, so the ordinary program holds no timer calls.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vt::phase {

// The parts of a run, in the order they happen, as X(name).
// Each begins where the one before it ends; startup begins at the process's
// start. The enum, the JSON line's names and the tests all come from here.
#define VT_PHASE_PARTS(X)                                                            \
  X(startup)   /* process start to the driver */                                     \
  X(inputs)    /* the argument, the element count and the memory check */            \
  X(randomarr) /* the array and its shuffle */                                       \
  X(first_listing)                                                                   \
  X(allocation) /* the engine's tables and stores */                                 \
  X(limits)                                                                          \
  X(distribution) /* first-touch page faults of the stores included */               \
  X(offsets)                                                                         \
  X(team_start)  /* the region's request until every thread of the team has begun */ \
  X(bucket_work) /* until the slowest thread has finished its block */               \
  X(region_end)  /* until the calling thread is back in the driver */                \
  X(second_listing)                                                                  \
  X(timing_line) /* "Total waktu ..." and the flush */                               \
  X(release)     /* the engine's arrays and the array */

#define VT_PHASE_PART_ENUMERATOR(name) name,
enum class part : int { VT_PHASE_PARTS(VT_PHASE_PART_ENUMERATOR) count };
#undef VT_PHASE_PART_ENUMERATOR

constexpr int part_count = int(part::count);

// part_names[k] is part k's name in the JSON line.
#define VT_PHASE_PART_NAME(name) #name,
inline constexpr const char* part_names[] = {VT_PHASE_PARTS(VT_PHASE_PART_NAME)};
#undef VT_PHASE_PART_NAME
// The JSON line's readers (tools/, tests/phases_test.cpp) take the names and
// their order from the line; a part added or removed changes what they see.
static_assert(part_count == 14, "a part added or removed: check the JSON line's readers");

// One thread's record in the parallel region, padded to its own cache line.
struct thread_slot;

#ifdef VT_PHASE_TIMING

// Ends the part under way and begins `next`, now.
void begin(part next);

// Returns a slot for each of `team` threads (the requested team size) and a
// mark for each of `buckets` buckets, initialised and so touched, then begins
// team_start; null when they cannot be allocated, and then the region is
// timed as one part. Preconditions: team >= 1, buckets >= team.
thread_slot* begin_region(std::int32_t team, std::int32_t buckets);

// Called by thread `thread` of a team of `team` as it enters the region, with
// its buckets [first, end); then as it finishes each of them, in order, with
// its index `bucket` among them; then as it finishes its block. Each writes
// slots[thread] and that thread's own marks alone.
void thread_started(thread_slot* slots, std::int32_t thread, std::int32_t team, std::int32_t first,
                    std::int32_t end);
void bucket_finished(thread_slot* slots, std::int32_t thread, std::int32_t bucket);
void thread_finished(thread_slot* slots, std::int32_t thread);

// Called by the calling thread right after the region, as it leaves the
// region's closing barrier: the region's end is now. Gathers the slots into
// the threads' figures; report writes them and frees them. A worker's own
// departure from that barrier is not marked: that would take a barrier of
// the marks' own, whose wake-up of the whole team costs more than the run
// can spare.
void end_region(thread_slot* slots);

// Ends the last part and writes the run's JSON line to err: b and n as given,
// total_waktu the seconds the timing line printed.
void report(std::FILE* err, std::int32_t b, std::int32_t n, double total_waktu);

#else

inline void begin(part) {}
inline thread_slot* begin_region(std::int32_t, std::int32_t) { return nullptr; }
inline void thread_started(thread_slot*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
inline void bucket_finished(thread_slot*, std::int32_t, std::int32_t) {}
inline void thread_finished(thread_slot*, std::int32_t) {}
inline void end_region(thread_slot*) {}
inline void report(std::FILE*, std::int32_t, std::int32_t, double) {}

#endif

}  // namespace vt::phase
