// The program's memory check as a process sees it: the team's stacks and the
// stores' mapping are refused before anything is written, and what the check
// counts covers what a real run takes, as the kernel reports it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "driver/memory_check.h"
#include "engine/bucket_sort.h"
#include "process.h"
#include "program_checks.h"

namespace {

using vt_test::process_options;
using vt_test::process_result;
using vt_test::run_program;

constexpr unsigned long kib = 1024, mib = kib * kib, gib = kib * mib;

// A refusal of `what`, with its own size, the run's, what is available and why.
std::regex refusal(const std::string& what) {
  const std::string bytes = "[0-9.]+ (bytes|[kMGTPE]B)";
  return std::regex(vt_test::message_prefix + "cannot allocate " + what + ": " + bytes +
                    "( each| \\(" + bytes + " with the [a-z, ]+\\))( of address space)? needed, " +
                    bytes + " available \\([A-Za-z_' ]+\\)\n");
}

TEST(MemoryCheck, RefusesTeamsWhoseStacksDoNotFitBeforeAnyWrite) {
  if (vt_test::under_sanitizer)
    GTEST_SKIP() << "needs an address-space limit, which a sanitizer's shadow memory rules out";
#if defined(__clang__)
  GTEST_SKIP() << "the sizes below are libgomp's; libomp, which clang builds use, maps more";
#endif
  // Each thread after the first maps a stack of RLIMIT_STACK's size (8 MiB
  // here), or OMP_STACKSIZE's, and a guard page; a stack larger than the
  // machine's memory and swap is refused by the kernel on its own.
  const struct {
    const char* name;
    const char* b;
    std::int32_t n;
    unsigned long address_space, data, stack;
    std::vector<std::string> env;
    const char* bound;  // null when the run fits and completes
  } cases[] = {
      {"two threads under 8000 kB", "2", 10, 8000 * kib, 0, 0, {}, "RLIMIT_AS"},
      {"64 threads, the stores just fit", "64", 15000000, 4000000 * kib, 0, 0, {}, "RLIMIT_AS"},
      {"and a little below", "64", 13700000, 4000000 * kib, 0, 0, {}, "RLIMIT_AS"},
      {"the same under a data limit", "64", 15000000, 0, 4000000 * kib, 0, {}, "RLIMIT_DATA"},
      {"a stack larger than the machine",
       "2",
       10,
       0,
       0,
       0,
       {"OMP_STACKSIZE=100g"},
       "the machine's memory and swap"},
      {"OMP_STACKSIZE's unit is kB", "4096", 10, gib, 0, 0, {"OMP_STACKSIZE=1024"}, "RLIMIT_AS"},
      {"a small OMP_STACKSIZE makes a large team fit",
       "4096",
       10,
       gib,
       0,
       0,
       {"OMP_STACKSIZE=64k", "OMP_THREAD_LIMIT=4096"},
       nullptr},
      {"GOMP_STACKSIZE where OMP_STACKSIZE is not set",
       "4096",
       10,
       gib,
       0,
       0,
       {"GOMP_STACKSIZE=64k", "OMP_THREAD_LIMIT=4096"},
       nullptr},
      {"64 threads of 8 MiB fit in 1 GiB", "64", 1000, gib, 0, 0, {"OMP_THREAD_LIMIT=64"}, nullptr},
      {"a small RLIMIT_STACK",
       "64",
       1000,
       64 * mib,
       0,
       256 * kib,
       {"OMP_THREAD_LIMIT=64"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process_options options;
    options.input = std::to_string(c.n);
    options.address_space_limit = c.address_space;
    options.data_limit = c.data;
    options.stack_limit = c.stack;
    options.env = c.env;
    const process_result r = run_program({c.b}, options);
    if (c.bound == nullptr) {
      vt_test::expect_complete_run(r, c.n);
      continue;
    }
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, refusal("the team's thread stacks"))) << r.err;
    EXPECT_NE(r.err.find(std::string("(") + c.bound + ")\n"), std::string::npos) << r.err;
  }
}

TEST(MemoryCheck, RefusesStoresLargerThanTheAddressSpaceBeforeAnyWrite) {
  // 130000 stores of 4 * 3e8 bytes: 156 TB, past the 128 TiB of user
  // address space, with no limit set. Few stores keep what they would write
  // (their pages and page tables, 2.7 GB) far below the machine's free
  // memory, so that the address space is the bound that refuses them however
  // busy the machine is.
  const process_result r = run_program({"130000"}, "300000000");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, refusal("the bucket stores"))) << r.err;
  EXPECT_NE(r.err.find(" of address space needed"), std::string::npos) << r.err;
}

// The value of a "key:" line of a /proc/PID/status text, in bytes.
std::uint64_t status_field(const std::string& status, const std::string& key) {
  const std::size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + key.size() + 2, nullptr, 10) * kib;
}

// What the program at its peak takes, as the kernel counts it: the most it
// held resident, and its page tables once the sort is done, when the stores
// are still mapped.
struct peak_use {
  std::uint64_t resident = 0, page_tables = 0;
  bool complete = false;  // it read its input, sorted and exited 0
};

// Runs the program with argument b on input n and reads its status once the
// second listing begins: the sort has ended, and the program keeps every
// array until that listing is written, which waits on this reader.
peak_use measure_run(const std::string& b, std::int32_t n, const std::vector<std::string>& env) {
  process_options options;
  options.env = env;
  const vt_test::started_program child = vt_test::start_program({b}, options);
  const std::string count = std::to_string(n);
  if (write(child.in, count.data(), count.size()) != ssize_t(count.size())) std::abort();
  close(child.in);
  // Up to the first newline and one byte past it.
  peak_use use;
  bool past_first_line = false;
  char chunk[1 << 16];
  for (ssize_t got; (got = read(child.out, chunk, sizeof chunk)) > 0;) {
    const std::string_view text(chunk, std::size_t(got));
    const std::size_t newline = text.find('\n');
    if (past_first_line || (newline != std::string_view::npos && newline + 1 < text.size())) {
      const std::string status =
          vt_test::file_content("/proc/" + std::to_string(child.pid) + "/status");
      use.resident = status_field(status, "VmHWM");
      use.page_tables = status_field(status, "VmPTE");
      break;
    }
    past_first_line = newline != std::string_view::npos;
  }
  while (read(child.out, chunk, sizeof chunk) > 0) {
  }
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  use.complete = WIFEXITED(status) && WEXITSTATUS(status) == 0 && use.resident > 0;
  return use;
}

TEST(MemoryCheck, CountsWhatARunTakesWithinTheMargin) {
  if (vt_test::under_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory and its page tables are not the program's";
  // Bucket counts where page tables weigh as much as the elements: stores
  // 4 MB apart, each with a page-table page of its own and sharing the next
  // level's; stores 400 kB apart sharing page-table pages; and a gathered
  // distribution, whose stores' pages are written ahead.
  const struct {
    std::int32_t b, n;
  } cases[] = {{100000, 1000000}, {200000, 100000}, {2000, 1000000}};
  // A team of four, as the runs below are given.
  const vt::team_memory team = vt::team_memory_of(4);
  // What the program holds before it allocates anything, its code and its
  // libraries, is not the check's to count: the figures it reads leave it
  // out already. A run of one bucket shows it, less what is counted for it.
  // (Its second listing, like every run's here, is several times a pipe's
  // 64 KiB, so the program is still at it when its status is read.)
  const std::int32_t small_n = 100000;
  const peak_use before = measure_run("1", small_n, {"OMP_THREAD_LIMIT=4"});
  ASSERT_TRUE(before.complete);
  const vt::bucket_sort_memory small = vt::bucket_sort_bytes(small_n, 1, {});
  const std::uint64_t baseline =
      before.resident + before.page_tables -
      (4 * std::uint64_t(small_n) + small.table_bytes + small.store_bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "b=" << c.b << " n=" << c.n);
    const peak_use use = measure_run(std::to_string(c.b), c.n, {"OMP_THREAD_LIMIT=4"});
    ASSERT_TRUE(use.complete);
    const vt::bucket_sort_memory sort = vt::bucket_sort_bytes(c.n, c.b, team);
    const std::uint64_t counted =
        4 * std::uint64_t(c.n) + sort.table_bytes + sort.store_bytes + sort.team_bytes;
    const std::uint64_t measured = use.resident + use.page_tables - baseline;
    // The check leaves 1/d of what is there unclaimed (d the margin's
    // divisor): a run it admits fits while it takes no more than
    // counted * d / (d - 1).
    EXPECT_LE(measured, counted + counted / (vt::memory_margin_divisor - 1))
        << "resident " << use.resident << ", page tables " << use.page_tables << ", baseline "
        << baseline << ", counted " << counted;
    // And it does not refuse runs that fit by counting far more.
    EXPECT_LE(counted, measured + measured / 4) << "resident " << use.resident << ", page tables "
                                                << use.page_tables << ", counted " << counted;
  }
}

}  // namespace
