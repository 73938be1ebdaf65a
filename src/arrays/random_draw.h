// The source of randomarr's draws, kept in its own translation unit so that
// tests can link a scripted sequence in its place.
#pragma once

namespace vt {

// Returns the next value of the C library's rand: 0..RAND_MAX.
int random_draw();

}  // namespace vt
