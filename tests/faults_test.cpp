// The program as a process when its platform fails it: unusable standard
// streams, a small stack, the largest thread count, stores the machine cannot
// back, and the sanitized builds themselves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "engine/bucket_sort.h"
#include "process.h"
#include "program_checks.h"

namespace {

using vt_test::process_options;
using vt_test::process_result;
using vt_test::run_program;

TEST(Faults, ReportsStandardStreamsItCannotUse) {
  const std::string cannot_read = vt_test::message_prefix + "cannot read the element count: ";
  const std::string cannot_write = vt_test::message_prefix + "cannot write standard output: ";
  const struct {
    const char* name;
    void (*set_up)(process_options&);
    std::string message;
  } cases[] = {
      {"stdin closed", [](process_options& o) { o.stdin_closed = true; },
       cannot_read + std::strerror(EBADF)},
      {"stdin a directory", [](process_options& o) { o.stdin_path = "/"; },
       cannot_read + std::strerror(EISDIR)},
      {"stdout closed", [](process_options& o) { o.stdout_closed = true; },
       cannot_write + std::strerror(EBADF)},
      {"stdout a pipe nobody reads, SIGPIPE ignored",
       [](process_options& o) { o.stdout_broken_pipe = o.sigpipe_ignored = true; },
       cannot_write + std::strerror(EPIPE)},
  };
  // 10 is first written by the flush after the first listing, 100000 while
  // the first listing is formatted.
  for (const auto& c : cases)
    for (const char* n : {"10", "100000"}) {
      SCOPED_TRACE(testing::Message() << c.name << ", n=" << n);
      process_options options;
      options.input = n;
      c.set_up(options);
      const process_result r = run_program({"4"}, options);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.err, c.message + "\n");
      const bool stdout_collected = !options.stdout_closed && !options.stdout_broken_pipe;
      if (stdout_collected) {
        EXPECT_EQ(r.out, "");
      }
    }
}

TEST(Faults, APipeNobodyReadsEndsTheProgramWithSigpipe) {
  // SIGPIPE stays at its default, as for any filter: `| head` ends the program
  // at its next write, silently.
  for (const char* n : {"10", "100000"}) {
    SCOPED_TRACE(n);
    process_options options;
    options.input = n;
    options.stdout_broken_pipe = true;
    const process_result r = run_program({"4"}, options);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Faults, RunsUnderTheSmallestStackTheLoaderAccepts) {
  // Below 16 KiB the loader itself fails about half the time (so does
  // /bin/true). Threads get stacks of the same size, and libgomp keeps
  // every new thread's start data on the stack of the thread that creates
  // the team, so large teams are what such a stack rules out. The
  // environment and the arguments lie on the same stack, below its top: a
  // large one leaves that much less for the team's start.
  const unsigned long kib = 1024;
  const std::string big(64 * kib, 'x');
  const struct {
    const char* name;
    unsigned long times;  // the smallest stack, this many times over
    const char* b;
    std::int32_t n;
    std::vector<std::string> env, more_args, launcher;
  } cases[] = {
      {"the usual environment", 1, "4", 100000, {}, {}, {}},
      {"the usual environment", 1, "4096", 20000, {}, {}, {}},
      {"the usual environment", 4, "4096", 20000, {}, {}, {}},
      {"a 64 KiB environment", 1, "4096", 1000, {"BIG=" + big}, {}, {}},
      {"a 64 KiB environment", 2, "4096", 1000, {"BIG=" + big}, {}, {}},
      {"a 32 KiB environment", 1, "4096", 1000, {"BIG=" + big.substr(0, 32 * kib)}, {}, {}},
      {"a 64 KiB second argument", 1, "4096", 1000, {}, {big}, {}},
      // The loader run as a command points AT_EXECFN at the program's
      // argument, below the environment's strings.
      {"a 64 KiB environment, run by the loader",
       1,
       "4096",
       1000,
       {"BIG=" + big},
       {},
       {"/lib64/ld-linux-x86-64.so.2"}},
  };
  for (const auto& c : cases) {
    // LeakSanitizer counts what the loader run as a command allocates for
    // itself as a leak of the program's.
    if (!c.launcher.empty() && vt_test::under_sanitizer) continue;
    process_options options;
    options.input = std::to_string(c.n);
    options.env = c.env;
    options.launcher = c.launcher;
    std::vector<std::string> args{c.b};
    args.insert(args.end(), c.more_args.begin(), c.more_args.end());
    options.stack_limit = c.times * vt_test::smallest_stack(args, options);
    SCOPED_TRACE(testing::Message() << c.name << ", " << options.stack_limit / kib
                                    << " KiB, b=" << c.b << " n=" << c.n);
    vt_test::expect_complete_run(run_program(args, options), c.n);
  }
}

TEST(Faults, LargestThreadCountSortsOrReportsTheAllocation) {
  // Three tables of 2^31 - 1 entries take 24 GiB, and the stores, a page
  // each, 8 TiB of address space: a large machine runs this, a small one
  // reports what it could not allocate. Half the memory keeps the kernel's
  // OOM killer out of it; four threads keep the team's stacks small.
  const std::int32_t n = 2;
  const unsigned long physical_memory = static_cast<unsigned long>(sysconf(_SC_PHYS_PAGES)) *
                                        static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  process_options options;
  options.input = std::to_string(n);
  options.env = {"OMP_THREAD_LIMIT=4"};
  vt_test::limit_memory(options, physical_memory / 2);
  const process_result r = run_program({"2147483647"}, options);
  ASSERT_EQ(r.signal, 0);
  // Where the memory the sort writes exceeds the limit, only the refusal is
  // right. Below it both are: whether the run may go on depends also on the
  // memory free at the time, which other processes change.
  const vt::bucket_sort_memory needed = vt::bucket_sort_bytes(n, INT32_MAX, {});
  if (needed.table_bytes + needed.store_bytes > physical_memory / 2) {
    EXPECT_EQ(r.exit_status, 1) << "the sort needs more than the limit, yet ran";
  }
  if (r.exit_status == 0) {
    vt_test::expect_complete_run(r, n);
  } else {
    EXPECT_EQ(r.exit_status, 1);
    const std::string err = vt_test::without_refusal_warnings(r.err);
    EXPECT_EQ(err.rfind(vt_test::message_prefix + "cannot allocate the bucket ", 0), 0u) << err;
    // Refused before anything is written, but under a sanitizer, whose
    // allocator limit only the allocation itself meets.
    if (!vt_test::under_sanitizer || r.out != vt_test::expected_first_listing(n)) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(Faults, StoresTheMachineCannotBackAreReportedBeforeAnyWrite) {
  // With b = n every element gets a bucket, and so a store page and a page of
  // page table, of its own: past what RAM and swap hold, the run could only be
  // killed for want of memory, so it must be refused before it writes
  // anything, with what it needs and what there is.
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  const std::uint64_t backable = (std::uint64_t(info.totalram) + info.totalswap) * info.mem_unit;
  const std::uint64_t n = backable / (2 * std::uint64_t(sysconf(_SC_PAGESIZE))) + 1;
  if (n > 20000000) GTEST_SKIP() << "a machine this large needs n = " << n << " to show it";
  const std::string count = std::to_string(n);
  const process_result r = run_program({count}, count);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(vt_test::message_prefix +
                        "cannot allocate the bucket stores: [0-9.]+ [kMGTPE]B \\([0-9.]+ [kMGTPE]B "
                        "with the array and tables\\) needed, [0-9.]+ [kMGTPE]?B available "
                        "\\([a-z' ]+\\)\n")))
      << r.err;
  EXPECT_EQ(r.out, "");
}

// Guards the sanitized runs against testing an uninstrumented program.
TEST(SanitizedBuild, TheProgramRunsUnderTheSanitizerOfTheBuild) {
  if (!vt_test::under_sanitizer) GTEST_SKIP() << "a plain build";
  const char* name = vt_test::under_address_sanitizer ? "ASAN_OPTIONS" : "TSAN_OPTIONS";
  const char* current = std::getenv(name);
  ASSERT_NE(current, nullptr) << name << " is set for every test by ctest";
  EXPECT_NE(std::string(current).find("exitcode=66"), std::string::npos) << current;

  process_options options;
  options.input = "10";
  options.env = {std::string(name) + "=" + current + ":help=1"};
  const std::string banner = vt_test::under_address_sanitizer
                                 ? "Available flags for AddressSanitizer"
                                 : "Available flags for ThreadSanitizer";
  const process_result r = run_program({"4"}, options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.err.find(banner), std::string::npos) << r.err.substr(0, 200);
}

TEST(SanitizedBuild, ArcherGivesThreadSanitizerTheRuntimesSynchronisation) {
  if (!vt_test::under_thread_sanitizer) GTEST_SKIP() << "not a ThreadSanitizer build";
  process_options options;
  options.input = "1000";
  options.env = {"ARCHER_OPTIONS=verbose=1"};
  const process_result r = run_program({"4"}, options);
  EXPECT_EQ(r.exit_status, 0);
  // Archer says so on standard output, when libomp starts it at the first
  // parallel region.
  EXPECT_NE(r.out.find("Archer detected OpenMP application with TSan"), std::string::npos) << r.out;
}

}  // namespace
