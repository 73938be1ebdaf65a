#include "arrays/cpu.h"

#include "arrays/detail/additive_generator.h"
#include "arrays/detail/config.h"
#include "arrays/detail/insertion_kernels.h"
#include "arrays/detail/remainders.h"

namespace vt {

namespace {

#if defined(__x86_64__)
constexpr isa_level avx512_level = {isa::avx512,
                                    "avx512",
                                    [] { return __builtin_cpu_supports("avx512f") != 0; },
                                    insertion_sort_avx512,
                                    true,
                                    1000,
                                    insert_groups_avx512,
                                    avx512_insertion_group,
                                    draw_avx512,
                                    remainders_avx512};
#endif

// The entry of a level that runs what `below` runs, a level above it.
constexpr isa_level runs_as(const isa_level& below, isa level, const char* name, bool (*runs)()) {
  isa_level entry = below;
  entry.level = level;
  entry.name = name;
  entry.runs = runs;
  return entry;
}

}  // namespace

// The fields are described in cpu.h; the order is the enumeration's.
extern constexpr isa_level isa_levels[] = {
    {isa::scalar, "scalar", [] { return true; }, insertion_sort_scalar, false, 128, insert_groups,
     insertion_group, draw_scalar, remainders_scalar},
#if defined(__x86_64__)
    {isa::sse2, "sse2", [] { return true; }, insertion_sort_sse2, false, 500, insert_groups,
     insertion_group, draw_scalar, remainders_scalar},
    {isa::avx2, "avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, insertion_sort_avx2,
     true, 4000, insert_groups, insertion_group, draw_scalar, remainders_scalar},
    avx512_level,
    // For the listings' byte compress; the arrays run what avx512 runs.
    runs_as(avx512_level, isa::avx512vbmi2, "avx512vbmi2",
            [] {
              return __builtin_cpu_supports("avx512bw") != 0 &&
                     __builtin_cpu_supports("avx512vbmi2") != 0;
            }),
#endif
};
static_assert(one_entry_per_level(isa_levels));

namespace {

// detected_isa's first answer: the levels asked in order, up to the first
// this processor does not run.
isa detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
#endif
  int level = 0;
  while (level + 1 < int(isa::count) && isa_levels[level + 1].runs()) ++level;
  return isa(level);
}

}  // namespace

isa detected_isa() {
  static const isa detected = detect();
  return detected;
}

}  // namespace vt
