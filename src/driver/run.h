// One invocation of the program, on streams the caller provides, and the steps
// of it that the MPI program shares.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/bucket_sort.h"

namespace vt {

// Runs the program once: thread_count from argv[1], the element count from in,
// the listings and the timing line to out, messages to err. Returns the exit
// status: 0 after a complete run, 1 after any reported problem. Leaves every
// allocation released.
int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

// The steps of run. read_inputs and generate_and_list report their own
// problem on err, in the program's words; after any step's false the caller
// ends with exit status 1.

// Checks the command line, reads the element count from in and checks that the
// memory the run will allocate is there: true with *b = thread_count and
// *n = the count; false after the usage line or a message naming the problem,
// having read nothing from in when the argument was it.
bool read_inputs(int argc, const char* const* argv, std::FILE* in, std::FILE* err, std::int32_t* b,
                 std::int32_t* n);

// Allocates *arr for n elements, fills it with randomarr and writes the first
// listing to out. On false *arr is null and nothing is left to release.
bool generate_and_list(std::int32_t n, std::FILE* out, std::FILE* err, std::int32_t** arr);

// Writes the second listing of arr[0, n) and the timing line to out and flushes
// it. Returns false when a write fails, with errno telling why (0 for a write
// that came back short without a reason).
bool write_results(std::FILE* out, const std::int32_t* arr, std::int32_t n, double seconds);

// Reports an allocation that failed, or standard output that cannot be written
// (errno's reason, or "short write" when errno is 0); both return exit status 1.
int fail_allocation(std::FILE* err, const allocation_failure& failure);
int fail_output(std::FILE* err);

}  // namespace vt
