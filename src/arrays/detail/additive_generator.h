// A copy of glibc's rand generator, which random_draws uses in place of rand
// once both have been seen to draw alike. It is an additive lagged-Fibonacci
// generator: x[i] = x[i - 31] + x[i - 3] mod 2^32, each draw x[i] >> 1. Each
// instruction-set level has a kernel that draws its sequence (the `draw` of
// its entry in isa_levels); every kernel draws the same values.
#pragma once

#include <cstdint>

#include "arrays/detail/config.h"

namespace vt {

// The generator's lags: x[i] = x[i - generator_degree] + x[i - generator_separation].
constexpr int generator_degree = 31;
constexpr int generator_separation = 3;

// The words behind the next one that a kernel reads: three blocks of sixteen,
// since the sixteen-lane kernel reaches back to x[i - 46] (draw_avx512).
constexpr int generator_history = 48;

struct additive_generator {
  // words[0, generator_history): the last words made, oldest first; the
  // scalar kernel makes the next ones in the words after them.
  std::uint32_t words[generator_history + generator_chunk];
};

// Sets g to the state glibc's generator has when seeded with 1, the state of
// a rand never seeded: its next draw is rand's first.
void seed_with_one(additive_generator& g);

// Writes the next `count` draws of g, 0..2^31 - 1 each, to out[0, count) and
// moves g past them, one word at a time. Nothing when count <= 0.
void draw_scalar(additive_generator& g, int* out, std::int32_t count);

#if defined(__x86_64__)

// draw_scalar sixteen words at a time in AVX-512 (its foundation, AVX512F):
// each block of sixteen is a sum of seven blocks of the three before it, held
// in registers. Precondition: runs_here(isa::avx512).
void draw_avx512(additive_generator& g, int* out, std::int32_t count);

#endif

}  // namespace vt
