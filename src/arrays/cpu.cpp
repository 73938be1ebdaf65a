#include "arrays/cpu.h"

namespace vt {
namespace {

isa detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return isa::avx512;
  if (__builtin_cpu_supports("avx2")) return isa::avx2;
  return isa::sse2;
#else
  return isa::baseline;
#endif
}

}  // namespace

isa detected_isa() {
  static const isa detected = detect();
  return detected;
}

}  // namespace vt
