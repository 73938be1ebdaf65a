// The phase-timed build's marks (see phase_marks.h). Only that build compiles
// this file.
//
// Concurrency rule: everything here but the thread_* functions runs on the
// calling thread, outside the parallel region. Inside it, thread t writes
// slots[t] and its own stretch of the bucket marks alone, and the slots and
// the stretches are padded so that no two threads' share a cache line;
// the two arrival counters are the only shared data the threads write, by
// atomic increments. The calling thread allocates and initialises the slots
// and resets the counters before the region, and reads the slots only after the
// region's closing barrier, which orders every thread's writes before it.
#include "instrument/phase_marks.h"

#ifndef VT_PHASE_TIMING
#error "phase_marks.cpp belongs to the phase-timed build only (VT_PHASE_TIMING=1)"
#endif

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vt::phase {

// x86-64's cache line: a slot on a line of its own is written by one thread only.
constexpr std::size_t cache_line = 64;

// A clock reading in ns, or -1 when the clock could not be read.
struct stamp {
  std::int64_t wall_ns = -1;  // CLOCK_MONOTONIC
  std::int64_t cpu_ns = -1;   // CLOCK_PROCESS_CPUTIME_ID: every thread of the process
};

// Wall times are CLOCK_MONOTONIC, cpu times the thread's own
// CLOCK_THREAD_CPUTIME_ID.
struct alignas(cache_line) thread_slot {
  std::int32_t team = 0;            // the team size the runtime granted, as this thread saw it
  std::int32_t first = 0, end = 0;  // its buckets
  std::int64_t start_wall_ns = 0, start_cpu_ns = 0;    // entering the region
  std::int64_t finish_wall_ns = 0, finish_cpu_ns = 0;  // its block finished
  // When each of its buckets ended, end - first of them: its own stretch of
  // the region's marks, a cache line away from every other thread's.
  std::int64_t* bucket_end_ns = nullptr;
  // The process's CPU time where team_start and bucket_work end, read by the
  // last thread to start and the last to finish only (by the arrival
  // counters): the kernel sums that clock over every thread, which all of
  // thousands of threads cannot afford to do. -1 in every other slot.
  std::int64_t last_start_process_cpu_ns = -1, last_finish_process_cpu_ns = -1;
};

namespace {

constexpr std::int64_t ns_per_second = 1000000000;

// min, max and sum over the team's threads, in ns.
struct spread {
  std::int64_t min = 0, max = 0, sum = 0;
};

// boundaries[k] is where part k begins, boundaries[part_count] where the last
// one ends; unset (-1) when no mark was reached, and boundaries[0], the
// process's start, is found only by report.
stamp boundaries[part_count + 1];

// The team's threads that have entered the region, and that have finished
// their block, counted as they do so that the last of each reads the
// process's CPU time (thread_slot's last_* fields); zeroed by begin_region.
struct alignas(cache_line) arrival_counters {
  std::atomic<std::int32_t> started{0};
  std::atomic<std::int32_t> finished{0};
};
arrival_counters arrivals;

std::int32_t granted_team = 0;  // 0 until a region has been timed
std::int64_t region_end_wall_ns = -1;
// The last region's slots and its bucket marks, kept from end_region to report.
thread_slot* region_slots = nullptr;
std::int64_t* region_marks = nullptr;
spread work_wall, work_cpu, wait_wall, start_wall;

// The clock's reading in ns, or -1 when it cannot be read.
std::int64_t read_ns(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return -1;
  return std::int64_t(t.tv_sec) * ns_per_second + t.tv_nsec;
}

// The wall and process clocks, now.
stamp now() { return {read_ns(CLOCK_MONOTONIC), read_ns(CLOCK_PROCESS_CPUTIME_ID)}; }

// VT_PHASES_LAUNCH_NS, a CLOCK_MONOTONIC time its launcher set right before
// starting this process, when it is 1 to 18 decimal digits (no sign, no
// space) and not later than `reached`, a time this process has seen; else -1.
std::int64_t launch_from_environment(std::int64_t reached) {
  const char* text = std::getenv("VT_PHASES_LAUNCH_NS");
  constexpr std::size_t most_digits = 18;  // below 10^18: no overflow in int64
  if (text == nullptr) return -1;
  const std::size_t length = std::strlen(text);
  if (length == 0 || length > most_digits) return -1;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value <= reached ? value : -1;
}

// The process's start on CLOCK_MONOTONIC, from /proc/self/stat, or -1 when it
// cannot be read. Field 22, starttime, is when the kernel created the process
// (its fork, not its exec) on CLOCK_BOOTTIME, truncated to a clock tick
// (sysconf(_SC_CLK_TCK): 100 a second), so up to 10 ms before the true start.
// The clocks' offset is read now, which also removes the suspended time that
// CLOCK_BOOTTIME counts.
std::int64_t launch_from_proc() {
  std::FILE* file = std::fopen("/proc/self/stat", "r");
  if (file == nullptr) return -1;
  // Static, like the JSON line's buffer: the program runs under stacks of a
  // few KiB. The whole line is about 300 bytes.
  static char text[1024];
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  // The command name (field 2) is in parentheses and may hold spaces or ')'.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return -1;
  ++p;
  const int starttime_field = 22;
  for (int field = 3; field < starttime_field; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(p, &end, 10);
  const long hz = sysconf(_SC_CLK_TCK);
  if (end == p || hz <= 0) return -1;
  const auto per_second = static_cast<unsigned long long>(hz);
  const auto start_boot_ns = static_cast<std::int64_t>(
      ticks / per_second * ns_per_second + ticks % per_second * ns_per_second / per_second);
  const std::int64_t boot_ns = read_ns(CLOCK_BOOTTIME);
  const std::int64_t monotonic_ns = read_ns(CLOCK_MONOTONIC);
  if (boot_ns < 0 || monotonic_ns < 0) return -1;
  return monotonic_ns - (boot_ns - start_boot_ns);
}

// The OpenMP runtime this process runs on. libomp exports its kmp_* extensions
// and libgomp none, so the symbol's presence decides; it names the library
// actually loaded, even where libomp stands in for libgomp (it also exports
// the GOMP_* entries that g++'s code calls).
const char* runtime_name() {
  return dlsym(RTLD_DEFAULT, "kmp_get_blocktime") != nullptr ? "libomp" : "libgomp";
}

// Counts one thread's value into *s. `first` sets min and max afresh; the sum
// adds to what *s holds, so the caller clears *s before the first thread.
void add(spread* s, std::int64_t value, bool first) {
  s->min = first ? value : std::min(s->min, value);
  s->max = first ? value : std::max(s->max, value);
  s->sum += value;
}

// ns in seconds, exact to the ns that %.9f prints.
double seconds(std::int64_t ns) { return double(ns) / double(ns_per_second); }

// The JSON line, built in one buffer that goes to err whenever it is full:
// a line without the threads' marks reaches err in one write. Its one
// instance is static: report runs once, on the main thread, and the program
// runs under stacks of a few KiB.
struct line {
  std::FILE* err = nullptr;
  char text[4096];  // the line without marks is about 1.5 kB
  std::size_t used = 0;
};

// Writes what *out holds to its stream and empties it.
void flush(line* out) {
  std::fwrite(out->text, 1, out->used, out->err);
  out->used = 0;
}

// Appends printf's text to *out, flushing it first where the text would not
// fit; a text longer than the whole buffer is cut short.
__attribute__((format(printf, 2, 3))) void append(line* out, const char* format, ...) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::size_t room = sizeof out->text - out->used;
    const int written = std::vsnprintf(out->text + out->used, room, format, arguments);
    va_end(arguments);
    if (written < 0) return;
    if (std::size_t(written) < room || out->used == 0) {
      out->used = std::min(out->used + std::size_t(written), sizeof out->text - 1);
      return;
    }
    flush(out);
  }
}

// Appends "name": {"min": .., "max": .., "sum": ..} in seconds, then `after`.
void append_spread(line* out, const char* name, const spread& s, const char* after) {
  append(out, "\"%s\": {\"min\": %.9f, \"max\": %.9f, \"sum\": %.9f}%s", name, seconds(s.min),
         seconds(s.max), seconds(s.sum), after);
}

// The int64 marks on one cache line: thread t's marks begin t lines past its
// first bucket, so two threads' marks are always more than a line apart.
constexpr std::size_t marks_per_line = cache_line / sizeof(std::int64_t);
// The most buckets whose ends are marked: beyond it the marks (8 bytes a
// bucket) and the JSON line (about 20 a bucket) outgrow a timeline's use,
// and the threads' starts and finishes are marked alone.
constexpr std::int32_t most_marked_buckets = std::int32_t(1) << 20;

// Frees the kept region, if any.
void free_region() {
  delete[] region_slots;
  std::free(region_marks);
  region_slots = nullptr;
  region_marks = nullptr;
}

// Appends "region_ns": [request, left] and "thread_marks": [...], then ", ":
// the region's request and the calling thread's return from it, and each
// thread's buckets and marks, in thread order, all in ns on CLOCK_MONOTONIC;
// null and empty when no region was timed. A thread's bucket_end_ns is empty
// where its buckets' ends were not marked.
void append_marks(line* out) {
  if (granted_team > 0)
    append(out, "\"region_ns\": [%" PRId64 ", %" PRId64 "], ",
           boundaries[int(part::team_start)].wall_ns, region_end_wall_ns);
  else
    append(out, "\"region_ns\": null, ");
  append(out, "\"thread_marks\": [");
  for (std::int32_t t = 0; t < granted_team; ++t) {
    const thread_slot& s = region_slots[t];
    append(out,
           "%s{\"thread\": %" PRId32 ", \"first_bucket\": %" PRId32 ", \"buckets\": %" PRId32
           ", \"start_ns\": %" PRId64 ", \"bucket_end_ns\": [",
           t > 0 ? ", " : "", t, s.first, s.end - s.first, s.start_wall_ns);
    for (std::int32_t k = 0; s.bucket_end_ns != nullptr && k < s.end - s.first; ++k)
      append(out, "%s%" PRId64, k > 0 ? ", " : "", s.bucket_end_ns[k]);
    append(out, "], \"finish_ns\": %" PRId64 "}", s.finish_wall_ns);
  }
  append(out, "], ");
}

}  // namespace

void begin(part next) { boundaries[int(next)] = now(); }

thread_slot* begin_region(std::int32_t team, std::int32_t buckets) {
  free_region();
  granted_team = 0;
  auto* slots = new (std::nothrow) thread_slot[std::size_t(team)]();
  if (slots != nullptr && buckets <= most_marked_buckets) {
    const std::size_t marks = std::size_t(buckets) + std::size_t(team) * marks_per_line;
    region_marks = static_cast<std::int64_t*>(std::malloc(marks * sizeof(std::int64_t)));
    // Touched now, not in the region; without them only the blocks are marked.
    if (region_marks != nullptr) std::fill(region_marks, region_marks + marks, std::int64_t(0));
  }
  arrivals.started.store(0, std::memory_order_relaxed);
  arrivals.finished.store(0, std::memory_order_relaxed);
  begin(part::team_start);
  return slots;
}

void thread_started(thread_slot* slots, std::int32_t thread, std::int32_t team, std::int32_t first,
                    std::int32_t end) {
  if (slots == nullptr) return;
  thread_slot& mine = slots[thread];
  if (arrivals.started.fetch_add(1, std::memory_order_relaxed) == team - 1)
    mine.last_start_process_cpu_ns = read_ns(CLOCK_PROCESS_CPUTIME_ID);
  mine.start_wall_ns = read_ns(CLOCK_MONOTONIC);
  mine.start_cpu_ns = read_ns(CLOCK_THREAD_CPUTIME_ID);
  mine.team = team;
  mine.first = first;
  mine.end = end;
  if (region_marks != nullptr)
    mine.bucket_end_ns = region_marks + first + std::size_t(thread) * marks_per_line;
}

void bucket_finished(thread_slot* slots, std::int32_t thread, std::int32_t bucket) {
  if (slots == nullptr || slots[thread].bucket_end_ns == nullptr) return;
  thread_slot& mine = slots[thread];
  // The block's processor time is read inside its wall time, at both ends,
  // so that the one never exceeds the other.
  if (bucket == mine.end - mine.first - 1) mine.finish_cpu_ns = read_ns(CLOCK_THREAD_CPUTIME_ID);
  mine.bucket_end_ns[bucket] = read_ns(CLOCK_MONOTONIC);
}

void thread_finished(thread_slot* slots, std::int32_t thread) {
  if (slots == nullptr) return;
  thread_slot& mine = slots[thread];
  // The block ends where its last bucket does; an empty one where it began.
  if (mine.bucket_end_ns == nullptr) {
    mine.finish_cpu_ns = read_ns(CLOCK_THREAD_CPUTIME_ID);
    mine.finish_wall_ns = read_ns(CLOCK_MONOTONIC);
  } else if (mine.end > mine.first) {
    mine.finish_wall_ns = mine.bucket_end_ns[mine.end - mine.first - 1];
  } else {
    mine.finish_cpu_ns = mine.start_cpu_ns;
    mine.finish_wall_ns = mine.start_wall_ns;
  }
  if (arrivals.finished.fetch_add(1, std::memory_order_relaxed) == mine.team - 1)
    mine.last_finish_process_cpu_ns = read_ns(CLOCK_PROCESS_CPUTIME_ID);
}

void end_region(thread_slot* slots) {
  region_end_wall_ns = read_ns(CLOCK_MONOTONIC);
  if (slots == nullptr) return;
  region_slots = slots;
  const std::int64_t request_ns = boundaries[int(part::team_start)].wall_ns;
  stamp all_started{-1, -1}, all_finished{-1, -1};
  granted_team = slots[0].team;  // the calling thread is thread 0
  work_wall = work_cpu = wait_wall = start_wall = spread{};
  for (std::int32_t t = 0; t < granted_team; ++t) {
    const thread_slot& s = slots[t];
    const bool first = t == 0;
    add(&start_wall, s.start_wall_ns - request_ns, first);
    add(&work_wall, s.finish_wall_ns - s.start_wall_ns, first);
    add(&work_cpu, s.finish_cpu_ns - s.start_cpu_ns, first);
    add(&wait_wall, region_end_wall_ns - s.finish_wall_ns, first);
    all_started.wall_ns = std::max(all_started.wall_ns, s.start_wall_ns);
    all_finished.wall_ns = std::max(all_finished.wall_ns, s.finish_wall_ns);
    all_started.cpu_ns = std::max(all_started.cpu_ns, s.last_start_process_cpu_ns);
    all_finished.cpu_ns = std::max(all_finished.cpu_ns, s.last_finish_process_cpu_ns);
  }
  boundaries[int(part::bucket_work)] = all_started;
  boundaries[int(part::region_end)] = all_finished;
}

void report(std::FILE* err, std::int32_t b, std::int32_t n, double total_waktu) {
  boundaries[part_count] = now();
  // A part whose mark was never reached takes no time: it begins where the
  // next one does.
  for (int k = part_count - 1; k >= 1; --k)
    if (boundaries[k].wall_ns < 0) boundaries[k] = boundaries[k + 1];

  const std::int64_t reached = boundaries[1].wall_ns;
  const char* launch = "env";
  std::int64_t start_ns = launch_from_environment(reached);
  if (start_ns < 0) {
    launch = "proc";
    start_ns = launch_from_proc();
  }
  // Unknown, or after the driver began (a clock gone wrong): startup takes no time.
  if (start_ns < 0 || start_ns > reached) {
    launch = "unknown";
    start_ns = reached;
  }
  // The process's CPU clock counts from its creation.
  boundaries[0] = {start_ns, 0};

  static line out;
  out.err = err;
  out.used = 0;
  append(&out,
         "{\"vt_phases\": 1, \"b\": %" PRId32 ", \"n\": %" PRId32 ", \"team\": %" PRId32
         ", \"runtime\": \"%s\", \"launch\": \"%s\", \"start_ns\": %" PRId64
         ", \"end_ns\": %" PRId64 ", \"parts\": [",
         b, n, granted_team, runtime_name(), launch, start_ns, boundaries[part_count].wall_ns);
  for (int k = 0; k < part_count; ++k) {
    const stamp& from = boundaries[k];
    const stamp& to = boundaries[k + 1];
    append(&out, "{\"name\": \"%s\", \"wall_s\": %.9f, \"cpu_s\": ", part_names[k],
           seconds(to.wall_ns - from.wall_ns));
    if (from.cpu_ns < 0 || to.cpu_ns < 0)
      append(&out, "null}");
    else
      append(&out, "%.9f}", seconds(to.cpu_ns - from.cpu_ns));
    append(&out, "%s", k + 1 < part_count ? ", " : "], ");
  }
  append(&out, "\"threads\": {");
  append_spread(&out, "work_wall_s", work_wall, ", ");
  append_spread(&out, "work_cpu_s", work_cpu, ", ");
  append_spread(&out, "wait_wall_s", wait_wall, ", ");
  append_spread(&out, "start_wall_s", start_wall, "}, ");
  append_marks(&out);
  append(&out, "\"total_waktu_s\": %.9f}\n", total_waktu);
  flush(&out);
  free_region();
}

}  // namespace vt::phase
