// What a run of the program must have printed, as references independent of
// its code, and the checks the process tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_format.h"
#include "process.h"

namespace vt_test {

// The first line for n: the permutation from a literal reading of the
// generator on this process's own unseeded rand.
std::string expected_first_listing(std::int32_t n);

// The first two lines for n: the permutation and 1..n.
std::string expected_listings(std::int32_t n);

// Checks a complete run: exit 0, nothing on stderr, the two listings for n and
// a timing line with six decimals and no newline after it.
void expect_complete_run(const process_result& r, std::int32_t n);

// Checks a reported failure: exit 1, nothing on stdout, and a message in the
// program's own form on stderr.
void expect_failure(const process_result& r, const std::string& mentions);

// Makes every allocation of the child above `bytes` fail. The plain build
// limits the address space, as ulimit -v does; a sanitizer reserves terabytes
// of shadow memory, so under one its allocator is told to return null for any
// single request above `bytes` instead.
void limit_memory(process_options& options, unsigned long bytes);

// err without the one line a sanitizer's allocator adds for each request that
// limit_memory makes it refuse ("==pid==WARNING: AddressSanitizer failed to
// allocate 0x... bytes"); err as it is in the plain build.
std::string without_refusal_warnings(const std::string& err);

// The smallest stack limit under which the program is promised a run with
// args and options: 16 KiB (64 KiB under a sanitizer, whose runtime and
// frames take more) above what exec puts on the stack for the child, every
// string of its environment and of its arguments (a launcher's too) and a
// pointer to each (they count against the limit, and ctest's environment can
// be large), rounded up to whole pages.
unsigned long smallest_stack(const std::vector<std::string>& args, const process_options& options);

}  // namespace vt_test
