// One invocation of the program, on streams the caller provides, and the steps
// of it that the MPI program shares.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/memory_check.h"
#include "engine/bucket_sort.h"

namespace vt {

// Runs the program once: thread_count from argv[1], the element count from in,
// the listings and the timing line to out, messages to err. Returns the exit
// status: 0 after a complete run, 1 after any reported problem. Leaves every
// allocation released.
int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

// The steps of run. read_inputs, check_memory and generate_and_list report
// their own problem on err, in the program's words; after any step's false
// the caller ends with exit status 1.

// Checks the command line and reads the element count from in: true with
// *b = thread_count and *n = the count; false after the usage line or a
// message naming the problem, having read nothing from in when the argument
// was it.
bool read_inputs(int argc, const char* const* argv, std::FILE* in, std::FILE* err, std::int32_t* b,
                 std::int32_t* n);

// Checks that the memory a run of n elements with b buckets and a team of
// `team` threads (team_size_for(b), the team the sort will request) will
// allocate (run_shortfall) is memory the process can get: true when it is,
// false after the message naming the first allocation that does not fit.
// Preconditions: b >= 1, team >= 1.
bool check_memory(std::int32_t n, std::int32_t b, std::int32_t team, std::FILE* err);

// Allocates *arr for n elements, fills it with randomarr and writes the first
// listing to out: standard output, or the file output_path names when it is
// set (the MPI program's option). On false *arr is null and nothing is left to
// release.
bool generate_and_list(std::int32_t n, std::FILE* out, std::FILE* err, std::int32_t** arr,
                       const char* output_path = nullptr);

// Writes the second listing of arr[0, n) and the timing line to out and flushes
// it. Returns false when a write fails, with errno telling why (0 for a write
// that came back short without a reason).
bool write_results(std::FILE* out, const std::int32_t* arr, std::int32_t n, double seconds);

// Writes "vornikel_tasphrine: <message>\n", the message formatted as printf
// formats it, to err; returns exit status 1. Every message of the programs
// goes through it.
__attribute__((format(printf, 2, 3))) int fail(std::FILE* err, const char* format, ...);

// Reports an allocation that failed, a run refused before it allocates (what
// the allocation needs, what the run needs with it, and what it can get), or
// an output that cannot be written: standard output, or the file output_path
// when it is set (errno's reason, or "short write" when errno is 0). Each
// returns exit status 1.
int fail_allocation(std::FILE* err, const allocation_failure& failure);
int fail_memory(std::FILE* err, const memory_shortfall& shortfall);
int fail_output(std::FILE* err, const char* output_path = nullptr);

}  // namespace vt
