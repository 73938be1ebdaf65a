// The source of randomarr's draws, kept in its own translation unit so that
// tests can link a scripted sequence in its place.
#pragma once

#include <cstdint>

namespace vt {

// Writes the next `count` values of the C library's unseeded rand, 0..RAND_MAX
// each, to out[0, count), in the order rand returns them. Nothing when
// count <= 0. Once the first values have shown that the copy of rand's
// generator (detail/additive_generator.h) draws what rand draws, the copy
// makes every later draw, and the C library's own rand state stops
// advancing: a call of rand elsewhere in the process then returns values
// these calls already returned, and these calls do not see it.
// Single-threaded: the copy's state is unguarded, so calls must not overlap
// each other or a call of rand.
void random_draws(int* out, std::int32_t count);

}  // namespace vt
