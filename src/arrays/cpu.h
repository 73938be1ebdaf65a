// The one place that asks the processor which instruction sets it runs. The
// kernels and formatters written for a set are chosen by the level it
// detects; the tests choose each level the machine runs in turn.
#pragma once

namespace vt {

// The instruction sets that code here is written for, each a superset of the
// one before it: baseline is portable C++, sse2 what every x86-64 processor
// has, avx2 and avx512 (its foundation, AVX512F) as the processor and the
// operating system allow.
#define VT_ISAS(X) X(baseline) X(sse2) X(avx2) X(avx512)

#define VT_ISA_ENUMERATOR(name) name,
enum class isa : int { VT_ISAS(VT_ISA_ENUMERATOR) count };
#undef VT_ISA_ENUMERATOR

// isa_names[k] names level k, for test names and messages.
#define VT_ISA_NAME(name) #name,
inline constexpr const char* isa_names[] = {VT_ISAS(VT_ISA_NAME)};
#undef VT_ISA_NAME

// The most capable level this processor and operating system run, detected
// on the first call and kept.
isa detected_isa();

// Whether code written for `level` runs here.
inline bool runs_here(isa level) { return int(level) <= int(detected_isa()); }

}  // namespace vt
