// The source of randomarr's draws, kept in its own translation unit so that
// tests can link a scripted sequence in its place (a replacement defines both
// functions).
#pragma once

#include <cstdint>

namespace vt {

// Writes the next `count` values of the C library's unseeded rand, 0..RAND_MAX
// each, to out[0, count), in the order rand returns them. Nothing when
// count <= 0.
void random_draws(int* out, std::int32_t count);

// The next value of the same sequence: random_draws of one value.
int random_draw();

}  // namespace vt
