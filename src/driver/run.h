// One invocation of the program, on streams the caller provides.
#pragma once

#include <cstdio>

namespace vt {

// Runs the program once: thread_count from argv[1], the element count from in,
// the listings and the timing line to out, messages to err. Returns the exit
// status: 0 after a complete run, 1 after any reported problem. Leaves every
// allocation released.
int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace vt
