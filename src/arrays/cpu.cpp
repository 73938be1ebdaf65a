#include "arrays/cpu.h"

#include "arrays/detail/additive_generator.h"
#include "arrays/detail/config.h"
#include "arrays/detail/insertion_kernels.h"
#include "arrays/detail/remainders.h"

namespace vt {

#if defined(__x86_64__)
// The avx512 kernel's prefix for groups, which the level above shares.
constexpr std::int32_t avx512_groups_from = 1000;
#endif

// The fields are described in cpu.h; the order is the enumeration's.
extern constexpr isa_level isa_levels[] = {
    {isa::scalar, "scalar", [] { return true; }, insertion_sort_scalar, false, 128, insert_groups,
     insertion_group, draw_scalar, remainders_scalar},
#if defined(__x86_64__)
    {isa::sse2, "sse2", [] { return true; }, insertion_sort_sse2, false, 500, insert_groups,
     insertion_group, draw_scalar, remainders_scalar},
    {isa::avx2, "avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, insertion_sort_avx2,
     true, 4000, insert_groups, insertion_group, draw_scalar, remainders_scalar},
    {isa::avx512, "avx512", [] { return __builtin_cpu_supports("avx512f") != 0; },
     insertion_sort_avx512, true, avx512_groups_from, insert_groups_avx512, avx512_insertion_group,
     draw_avx512, remainders_avx512},
    // For the listings' byte compress; the sort runs the avx512 kernel.
    {isa::avx512vbmi2, "avx512vbmi2",
     [] {
       return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi2") != 0;
     },
     insertion_sort_avx512, true, avx512_groups_from, insert_groups_avx512, avx512_insertion_group,
     draw_avx512, remainders_avx512},
#endif
};
static_assert(one_entry_per_level(isa_levels));

namespace {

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
