// The source of randomarr's draws, kept in its own translation unit so that
// tests can link a scripted sequence in its place.
#pragma once

#include <cstdint>

namespace vt {

// Writes the next `count` values of the C library's unseeded rand, 0..RAND_MAX
// each, to out[0, count), in the order rand returns them. Nothing when
// count <= 0.
void random_draws(int* out, std::int32_t count);

}  // namespace vt
