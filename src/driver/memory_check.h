// The run's check, before anything is written, that the memory it will
// allocate is memory the process can get.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/memory_available.h"
#include "engine/memory.h"

namespace vt {

// The share of what is available that a run leaves unclaimed: 1/32, 3%.
// MemAvailable is the kernel's estimate and counts page cache it may not
// manage to drop in full; the allocator's headers and the page tables of the
// array and the tables are not counted in the need; and other processes take
// memory meanwhile. A few percent covers those without refusing runs that
// fit.
constexpr std::uint64_t memory_margin_divisor = 32;

// The first allocation of a run that would not fit, and by how much.
struct memory_shortfall {
  const char* what = nullptr;    // "the array", ...; null when everything fits
  const char* before = nullptr;  // what the run allocates before it, "the array, ...", or null
  bool address_space = false;    // the address space ran short, not memory
  bool each = false;             // `bytes` is one thread's stack, too large on its own
  std::uint64_t bytes = 0;       // bytes this allocation needs
  std::uint64_t needed = 0;      // bytes the run needs up to and including it
  std::uint64_t available = 0;   // bytes it can get, the margin taken off
  const char* bound = nullptr;   // what sets `available`
};

// One allocation of a run, as the check takes it.
struct memory_need {
  const char* what;       // "the array", ...
  const char* before;     // what the run allocates before it, "the array, ...", or null
  std::uint64_t written;  // memory it writes
  std::uint64_t mapped;   // address space it maps
};

// What names the team's stacks in a shortfall.
constexpr const char* team_stacks = "the team's thread stacks";

// The first of needs[0, count), in the order the run allocates them, that
// together with those before it does not fit in what is available less the
// margin, in memory written or in address space; or, when `team` starts
// threads, a thread stack larger than the machine's memory and swap less the
// margin (each stack is charged whole when its thread is created). The
// team's own need is one of needs, named team_stacks. Every sum saturates.
memory_shortfall first_shortfall(const memory_need* needs, std::size_t count,
                                 const team_memory& team, const memory_available& available);

// The allocations of the program's run, in the order it makes them: the
// array of n elements, then the bucket tables, the bucket stores for b
// buckets and the stacks of `team`, as bucket_sort_bytes counts them.
struct run_needs {
  memory_need each[4];
};

// The run's needs for n elements, b buckets and `team`. Precondition: b >= 1.
run_needs run_needs_of(std::int32_t n, std::int32_t b, const team_memory& team);

// first_shortfall over the run's needs, run_needs_of(n, b, team).
// Precondition: b >= 1.
memory_shortfall run_shortfall(std::int32_t n, std::int32_t b, const team_memory& team,
                               const memory_available& available);

// Writes bytes to out[0, size) with three significant digits and a decimal
// unit: "24.6 GB", "512 MB", "1.00 kB", "12 bytes".
void format_bytes(std::uint64_t bytes, char* out, std::size_t size);

}  // namespace vt
