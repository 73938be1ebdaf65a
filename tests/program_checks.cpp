/*
 * Rebuilds the text a run should print and compares a finished run's status, output and messages
 * with it. The shuffle is replayed on this process's own rand, which is reseeded on the way, so a
 * caller loses its place in that sequence.
 */
#include "program_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace vt_test {

std::string expected_first_listing(std::int32_t n) {
  // A count of zero or less gives an empty vector and skips both loops, so the % n below never
  // divides by zero.
  std::vector<std::int32_t> v(std::size_t(n > 0 ? n : 0));
  for (std::int32_t i = 0; i < n; ++i) v[std::size_t(i)] = i + 1;
  std::srand(1);  // the state of a rand never seeded
  for (std::int32_t i = n - 1; i >= 0; --i) {
    // The modulus stays n on each pass, not i + 1, so k may lie past i and move an element already
    // exchanged.
    const int k = std::rand() % n;
    std::swap(v[std::size_t(k)], v[std::size_t(i)]);
  }
  return listing(v);
}

std::string expected_listings(std::int32_t n) {
  return expected_first_listing(n) + sorted_listing(n);
}

void expect_complete_run(const process_result& r, std::int32_t n) {
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "");
  const std::string listings = expected_listings(n);
  // Fatal, unlike the checks above: substr below throws when the output is shorter than the
  // listings.
  ASSERT_GE(r.out.size(), listings.size());
  EXPECT_TRUE(r.out.compare(0, listings.size(), listings) == 0) << "listings differ for n=" << n;
  const std::string timing = r.out.substr(listings.size());
  EXPECT_TRUE(std::regex_match(timing, std::regex(timing_line_pattern))) << timing;
}

void expect_failure(const process_result& r, const std::string& mentions) {
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(r.err.rfind(message_prefix, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
}

void limit_memory(process_options& options, unsigned long bytes) {
  if (!under_sanitizer) {
    options.address_space_limit = bytes;
    return;
  }
  const char* name = under_address_sanitizer ? "ASAN_OPTIONS" : "TSAN_OPTIONS";
  const char* current = std::getenv(name);
  const unsigned long mebibyte = 1ul << 20;
  // This entry replaces the inherited variable in the child, so its current value is carried over
  // in front. A limit of 1 GiB becomes 1024.
  options.env.push_back(
      std::string(name) + "=" + (current != nullptr ? current : "") +
      ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(bytes / mebibyte));
}

}  // namespace vt_test

namespace vt_test {

std::string without_refusal_warnings(const std::string& err) {
  if (!under_sanitizer) return err;
  static const std::regex refusal(
      "==[0-9]+==WARNING: (AddressSanitizer|ThreadSanitizer) failed to allocate 0x[0-9a-f]+ "
      "bytes\n");
  return std::regex_replace(err, refusal, "");
}

unsigned long smallest_stack(const std::vector<std::string>& args, const process_options& options) {
  constexpr unsigned long kib = 1024, page = 4 * kib;
  unsigned long bytes = under_sanitizer ? 64 * kib : 16 * kib;
  const std::string program = program_of(options);
  bytes += 2 * (program.size() + 1) + sizeof(char*);  // argv[0] and the path exec records
  for (const auto& words : {options.launcher, args, child_environment(options.env)})
    for (const auto& word : words) bytes += word.size() + 1 + sizeof(char*);
  // 20481 bytes become 24576, while 20480 stay as they are.
  return (bytes + page - 1) / page * page;
}

}  // namespace vt_test
