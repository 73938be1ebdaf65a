// A scripted stand-in for randomarr's source of draws, linked into the array
// tests in place of the C library's rand.
#pragma once

#include <vector>

namespace vt_test {

// The next draws return these values in order; an exhausted script fails the
// current test and returns 0.
void script_draws(std::vector<int> values);

// The number of draws made since the last script_draws.
int draws_made();

}  // namespace vt_test
