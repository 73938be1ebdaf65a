// The instruction-set levels: the one table of what each level is, how the
// processor is asked whether it runs it, and the arrays layer's kernels
// written for it (insertion, groups, draws, remainders). Code written for a
// level is chosen by the level detected_isa() finds; the tests and
// benchmarks walk the table and run each level the machine runs. Layers
// above keep their own per-level lists (the listing formatters), indexed by
// isa and as long as isa::count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// The levels, each a superset of the one before it: scalar is portable C++
// with no vector instructions, sse2 what every x86-64 processor has, avx2,
// avx512 (its foundation, AVX512F) and avx512vbmi2 (with AVX512BW and
// AVX512_VBMI2, the byte compress) as the processor and the operating system
// allow. Only scalar exists off x86-64.
enum class isa : int {
  scalar,
#if defined(__x86_64__)
  sse2,
  avx2,
  avx512,
  avx512vbmi2,
#endif
  count
};

struct additive_generator;
struct remainder_divider;

// What runs at one level. isa_levels[k] is the entry of level isa(k).
struct isa_level {
  isa level;
  const char* name;  // in test and benchmark names and messages
  // Whether this processor and its operating system run the level's
  // instructions; asked once, by detected_isa().
  bool (*runs)();
  // Sorts values[0, count) by insertion with this level's kernel, on the
  // whole range (detail/insertion_kernels.h); insertion_sort_for hands it the
  // range's first groups_from elements and inserts the rest in groups.
  void (*kernel)(std::int32_t* values, std::int32_t count);
  // Whether the kernel inserts two elements per pass (pair insertion), as
  // the benchmarks count its moves.
  bool inserts_pairs;
  // The sorted prefix from which insertion_sort_for inserts groups instead
  // (`groups`): below it the kernel's own passes are faster, and the slower
  // the kernel, the sooner groups pay. From this prefix on, a bucket of twice
  // the length sorted no slower with groups (bench/README.md, "Bucket sort").
  std::int32_t groups_from;
  // Inserts values[sorted, count) into the sorted values[0, sorted), `group`
  // elements per pass (insert_groups' contract, detail/insertion_kernels.h).
  void (*groups)(std::int32_t* values, std::int32_t sorted, std::int32_t count);
  std::int32_t group;
  // Writes the next `count` draws of the copy of rand's generator to
  // out[0, count) with this level's kernel (detail/additive_generator.h).
  void (*draw)(additive_generator& g, int* out, std::int32_t count);
  // Replaces each of values[0, count) by its remainder modulo d's divisor
  // with this level's kernel (detail/remainders.h).
  void (*remainders)(int* values, std::int32_t count, const remainder_divider& d);
};

// isa::count entries, in the enumeration's order.
extern const isa_level isa_levels[];

// Whether a per-level table (of entries with a `level` field) holds one entry
// per level, entry k level k's: each such table static_asserts it.
template <typename Entry, std::size_t size>
constexpr bool one_entry_per_level(const Entry (&table)[size]) {
  if (size != std::size_t(isa::count)) return false;
  for (std::size_t k = 0; k < size; ++k)
    if (table[k].level != isa(k)) return false;
  return true;
}

// The most capable level this processor and operating system run: the last
// of the levels from scalar up that all run here. Asked on the first call
// and kept.
isa detected_isa();

// Whether code written for `level` runs here.
inline bool runs_here(isa level) { return int(level) <= int(detected_isa()); }

}  // namespace vt
