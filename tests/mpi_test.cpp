// The MPI program under mpirun, against the ordinary program: the same bytes
// for every rank count, on standard output and in the file --output names,
// the same refusals and the paths --output refuses, each rank's memory check
// and an allocation failure on any rank, and no rank left waiting (every run
// is under a time limit).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "program_checks.h"

namespace {

using vt_test::file_content;
using vt_test::process_options;
using vt_test::process_result;
using vt_test::run_program;

// Far beyond any run here (each takes about a second): a rank left waiting
// shows as the time limit's exit status, and the limit's SIGTERM makes mpirun
// end every rank.
const char* const time_limit_seconds = "60";
constexpr int timed_out_status = 124;  // timeout(1)'s

// A finished mpirun and the exit status each rank left behind.
struct mpi_result {
  process_result run;
  std::vector<int> rank_statuses;        // -1 for a rank that left none
  std::vector<double> rank_cpu_seconds;  // user and system time; -1 for a rank that left none
};

// The seconds in `times`' "XmY.YYYs XmY.YYYs" line (user, then system), summed;
// -1 when the line is not of that form.
double times_seconds(const std::string& line) {
  int user_minutes = 0, system_minutes = 0;
  double user = 0, system = 0;
  if (std::sscanf(line.c_str(), "%dm%lfs %dm%lfs", &user_minutes, &user, &system_minutes,
                  &system) != 4)
    return -1;
  return 60.0 * (user_minutes + system_minutes) + user + system;
}

// How mpirun is started.
enum class mpirun_mode {
  // -q, and every rank runs to its end whatever the others' statuses: each
  // rank's status can be checked, but mpirun's own is then 0.
  every_rank_ends,
  // As a user starts it: a rank's non-zero status ends the job, mpirun
  // returns it and prints a notice.
  as_started_by_hand,
};

// Runs the MPI program with args on `ranks` ranks (oversubscribed, unbound:
// this machine may have fewer cores), through tests/mpi_rank.sh, under the time
// limit.
mpi_result run_mpi(int ranks, const std::vector<std::string>& args, process_options options,
                   mpirun_mode mode = mpirun_mode::every_rank_ends) {
  char status_dir[] = "/tmp/vt_mpi_test.XXXXXX";
  if (mkdtemp(status_dir) == nullptr) std::abort();
  options.launcher = {VT_TIMEOUT, "--kill-after=5",      time_limit_seconds, VT_MPIRUN,
                      "-np",      std::to_string(ranks), "--oversubscribe",  "--bind-to",
                      "none"};
  if (mode == mpirun_mode::every_rank_ends) {
    options.launcher.push_back("-q");
    options.env.push_back("OMPI_MCA_orte_abort_on_non_zero_status=0");
  }
  options.launcher.insert(options.launcher.end(), {"/bin/sh", VT_RANK_WRAPPER});
  // As root, mpirun refuses to start without both.
  options.env.insert(options.env.end(),
                     {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1",
                      std::string("VT_TEST_STATUS_DIR=") + status_dir});
  mpi_result r{run_program(args, options), {}, {}};
  for (int rank = 0; rank < ranks; ++rank) {
    const std::string path = std::string(status_dir) + "/" + std::to_string(rank);
    std::ifstream file(path);
    int status = -1;
    file >> status;
    r.rank_statuses.push_back(status);
    unlink(path.c_str());
    std::ifstream times_file(path + ".times");
    std::string times_line;  // the shell's own times, then its children's
    std::getline(times_file, times_line);
    std::getline(times_file, times_line);
    r.rank_cpu_seconds.push_back(times_seconds(times_line));
    unlink((path + ".times").c_str());
  }
  rmdir(status_dir);
  return r;
}

mpi_result run_mpi(int ranks, const std::vector<std::string>& args, const std::string& input) {
  process_options options;
  options.input = input;
  return run_mpi(ranks, args, options);
}

process_result run_ordinary(const std::vector<std::string>& args, const std::string& input) {
  process_options options;
  options.program = VT_ORDINARY_PROGRAM_PATH;
  options.input = input;
  return run_program(args, options);
}

// A fresh directory under /tmp, removed with everything in it (one level) at
// the end of the scope.
struct scratch_dir {
  std::string path;
  scratch_dir() {
    char name[] = "/tmp/vt_mpi_test_dir.XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    path = name;
  }
  ~scratch_dir() {
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string inner = path + "/" + name;
        if (unlink(inner.c_str()) != 0) rmdir(inner.c_str());
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
};

// Checks that mpirun ended in time and every rank with `status` (mpirun's own
// status is 0 in the every_rank_ends mode).
void expect_every_rank_ended_with(const mpi_result& r, int status) {
  EXPECT_NE(r.run.exit_status, timed_out_status) << "a rank was left waiting";
  EXPECT_EQ(r.run.exit_status, 0);
  EXPECT_EQ(r.run.signal, 0);
  for (std::size_t rank = 0; rank < r.rank_statuses.size(); ++rank)
    EXPECT_EQ(r.rank_statuses[rank], status) << "rank " << rank;
}

// Checks a refusal: every rank ended with 1, and standard error holds one
// line, the program's message that begins with `begins` after its prefix.
void expect_refused_once(const mpi_result& r, const std::string& begins) {
  expect_every_rank_ended_with(r, 1);
  EXPECT_EQ(r.run.err.rfind(vt_test::message_prefix + begins, 0), 0u) << r.run.err;
  EXPECT_EQ(std::count(r.run.err.begin(), r.run.err.end(), '\n'), 1) << r.run.err;
}

class MpiProgram : public testing::TestWithParam<int> {};

TEST_P(MpiProgram, PrintsWhatTheOrdinaryProgramPrints) {
  const int ranks = GetParam();
  const struct {
    const char* b;
    std::int32_t n;
  } cases[] = {
      {"1", 10},  {"2", 10},    {"3", 10},    {"4", 10},         {"7", 7},
      {"5", 3},   {"4", 0},     {"3", -5},    {"2", 1000},       {"16", 5000},
      {"64", 20}, {"15", 3000}, {"3abc", 50}, {"2500", 1000000},  // 2.5e9 > 2^31
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ranks << " ranks, b=" << c.b << " n=" << c.n);
    const std::string input = std::to_string(c.n);
    const process_result ordinary = run_ordinary({c.b}, input);
    const mpi_result mpi = run_mpi(ranks, {c.b}, input);
    expect_every_rank_ended_with(mpi, 0);
    vt_test::expect_complete_run(mpi.run, c.n);
    // Lines 1 and 2 byte for byte; the timing lines differ only in their figure.
    const std::size_t listings = vt_test::expected_listings(c.n).size();
    ASSERT_GE(ordinary.out.size(), listings);
    EXPECT_TRUE(mpi.run.out.compare(0, listings, ordinary.out, 0, listings) == 0);
  }
}

TEST_P(MpiProgram, RefusesWhatTheOrdinaryProgramRefusesOnceOnEveryRank) {
  const int ranks = GetParam();
  const struct {
    std::vector<std::string> args;
    const char* input;
  } cases[] = {
      {{}, "10"},     {{"abc"}, "10"},       {{"0"}, "10"},
      {{"-3"}, "10"}, {{"2147483648"}, ""},  {{"4"}, ""},
      {{"4"}, "x"},   {{"4"}, "2147483648"}, {{"4"}, "-2147483649"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << ranks << " ranks, argument " << (c.args.empty() ? "none" : c.args[0])
                 << ", input '" << c.input << "'");
    const process_result ordinary = run_ordinary(c.args, c.input);
    ASSERT_EQ(ordinary.exit_status, 1);
    const mpi_result mpi = run_mpi(ranks, c.args, c.input);
    expect_every_rank_ended_with(mpi, 1);
    EXPECT_EQ(mpi.run.out, "");
    EXPECT_EQ(mpi.run.err, ordinary.err);
  }
}

TEST_P(MpiProgram, WritesIntoTheNewFileThatOutputNamesWhatTheOrdinaryProgramPrints) {
  const int ranks = GetParam();
  const struct {
    const char* b;
    std::int32_t n;
  } cases[] = {{"4", 0}, {"3", 1}, {"4", 10}, {"2", -5}, {"16", 5000}, {"1000", 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ranks << " ranks, b=" << c.b << " n=" << c.n);
    const scratch_dir dir;
    const std::string output = dir.path + "/sorted";
    const std::string input = std::to_string(c.n);
    const process_result ordinary = run_ordinary({c.b}, input);
    mpi_result mpi = run_mpi(ranks, {"--output", output, c.b}, input);
    expect_every_rank_ended_with(mpi, 0);
    EXPECT_EQ(mpi.run.out, "");
    mpi.run.out = file_content(output);
    vt_test::expect_complete_run(mpi.run, c.n);
    const std::size_t listings = vt_test::expected_listings(c.n).size();
    ASSERT_GE(ordinary.out.size(), listings);
    EXPECT_TRUE(mpi.run.out.compare(0, listings, ordinary.out, 0, listings) == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranks, MpiProgram, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<int>& ranks) {
                           return std::to_string(ranks.param);
                         });

TEST(MpiProgramAlone, WithoutQuietMpirunAddsOnlyItsNoticeOfTheExitStatus) {
  // What a user sees by default: the program's message once, and mpirun's own
  // notice that a rank returned 1; no abort and no rank ended improperly.
  process_options options;
  options.input = "10";
  const mpi_result r = run_mpi(3, {"abc"}, options, mpirun_mode::as_started_by_hand);
  EXPECT_EQ(r.run.exit_status, 1);
  EXPECT_EQ(r.run.signal, 0);
  EXPECT_EQ(r.run.out, "");
  const std::string message = vt_test::message_prefix + "thread_count must be a number";
  const auto first = r.run.err.find(message);
  EXPECT_NE(first, std::string::npos) << r.run.err;
  EXPECT_EQ(r.run.err.find(message, first + 1), std::string::npos) << r.run.err;
  EXPECT_NE(r.run.err.find("non-zero exit code"), std::string::npos) << r.run.err;
  for (const char* alarm : {"MPI_ABORT", "improperly", "signal"})
    EXPECT_EQ(r.run.err.find(alarm), std::string::npos) << r.run.err;
}

TEST(MpiProgramAlone, AnAllocationFailureOnAnyRankEndsEveryRankWithItsMessage) {
  const char* const refused_above = "1048576";        // bytes a limited rank's malloc still grants
  const unsigned long address_space_kib = 1ul << 20;  // 1 GiB
  const struct {
    int ranks, limited_rank;
    bool address_space;  // limit the address space, else refuse large mallocs
    const char* b;
    std::int32_t n;
    std::string what;
    bool listed;  // whether the first listing precedes the failure
  } cases[] = {
      // Before the ranks learn the inputs.
      {3, 0, false, "4", 1000000, "the array", false},
      // 4 GB of stores in 1 GiB of address space: refused as the ordinary
      // program refuses it, before anything is written.
      {2, 0, true, "1000", 1000000, "the bucket stores", false},
      // In rank 0's distribution: 1.2 MB of tables.
      {3, 0, false, "100000", 10, "the bucket tables", true},
      // On a rank that waits for its share: its 1.2 MB of counts and offsets,
      // then its share of the elements, 2 MB.
      {2, 1, false, "300000", 10, "the bucket tables of rank 1", true},
      {2, 1, false, "64", 1000000, "the elements of rank 1", true},
      {4, 3, false, "64", 2000000, "the elements of rank 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ranks << " ranks, rank " << c.limited_rank
                                    << " limited, b=" << c.b << " n=" << c.n);
    process_options options;
    options.input = std::to_string(c.n);
    options.env = {"VT_TEST_LIMITED_RANK=" + std::to_string(c.limited_rank)};
    if (c.address_space)
      options.env.push_back("VT_TEST_ADDRESS_SPACE=" + std::to_string(address_space_kib));
    else
      options.env.insert(options.env.end(), {std::string("VT_TEST_PRELOAD=") + VT_REFUSE_LIBRARY,
                                             std::string("VT_TEST_MALLOC_LIMIT=") + refused_above});
    const mpi_result r = run_mpi(c.ranks, {c.b}, options);
    expect_refused_once(r, "cannot allocate " + c.what + ": ");
    EXPECT_EQ(r.run.out, c.listed ? vt_test::expected_first_listing(c.n) : "");
  }
}

TEST(MpiProgramAlone, EachRankChecksTheTeamOfItsOwnBlockBeforeAnythingIsWritten) {
  // Stacks of 64 MiB, 34 buckets, and one rank limited to 1 GiB of address
  // space, of which Open MPI maps some 200 MB: a team for all 34 buckets
  // needs 2.2 GB; one for a block of 17 (of 2 ranks) 1.07 GB; one for a block
  // of 9 (of 4 ranks) 537 MB.
  const char* const address_space_kib = "1048576";
  const std::int32_t n = 1000;
  const struct {
    int ranks, limited_rank;
    std::string refused;  // the allocation named, or "" for a run that fits
  } cases[] = {
      {1, 0, "the team's thread stacks"},
      {4, 0, ""},
      {2, 1, "the thread stacks of rank 1"},
      {4, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ranks << " ranks, rank " << c.limited_rank << " limited");
    process_options options;
    options.input = std::to_string(n);
    options.env = {"OMP_STACKSIZE=64M", "VT_TEST_LIMITED_RANK=" + std::to_string(c.limited_rank),
                   std::string("VT_TEST_ADDRESS_SPACE=") + address_space_kib};
    const mpi_result r = run_mpi(c.ranks, {"34"}, options);
    if (c.refused.empty()) {
      expect_every_rank_ended_with(r, 0);
      vt_test::expect_complete_run(r.run, n);
      continue;
    }
    expect_refused_once(r, "cannot allocate " + c.refused + ": ");
    EXPECT_EQ(r.run.out, "");
    EXPECT_NE(r.run.err.find(" of address space needed, "), std::string::npos) << r.run.err;
  }
}

TEST(MpiProgramAlone, TheRanksOfANodeShareItsFreeMemory) {
  // Four ranks on this machine, which every rank sees with the free memory
  // below: rank 0 writes 32 MB (the array and the stores of 4 * 10^6
  // elements), and each other rank 4 MB, 44 MB in all. 40 MB hold rank 0's
  // share, as the ordinary program's run, but not all four; 60 MB hold them.
  const std::int32_t n = 4000000;
  const struct {
    const char* available_kib;
    bool fits;
  } cases[] = {{"40000", false}, {"60000", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.available_kib << " kB free");
    const std::vector<std::string> fake = {
        std::string("VT_TEST_MEM_AVAILABLE_KIB=") + c.available_kib,
        std::string("VT_TEST_PRELOAD_EVERY_RANK=") + VT_FAKE_MEMINFO_LIBRARY};
    process_options ordinary;
    ordinary.program = VT_ORDINARY_PROGRAM_PATH;
    ordinary.input = std::to_string(n);
    ordinary.env = {fake[0], std::string("LD_PRELOAD=") + VT_FAKE_MEMINFO_LIBRARY};
    vt_test::expect_complete_run(run_program({"4"}, ordinary), n);
    process_options options;
    options.input = std::to_string(n);
    options.env = fake;
    const mpi_result r = run_mpi(4, {"4"}, options);
    if (c.fits) {
      expect_every_rank_ended_with(r, 0);
      vt_test::expect_complete_run(r.run, n);
      continue;
    }
    expect_refused_once(r, "cannot allocate the bucket stores: ");
    EXPECT_EQ(r.run.out, "");
    EXPECT_NE(r.run.err.find(", less 12.0 MB for the other ranks on this node)\n"),
              std::string::npos)
        << r.run.err;
  }
}

TEST(MpiProgramAlone, ADirectoryOnStandardInputReadsAsEmptyInput) {
  // mpirun forwards rank 0's input through a pipe, which simply ends when
  // mpirun cannot read a directory: rank 0 sees what empty input gives.
  const process_result empty = run_ordinary({"4"}, "");
  ASSERT_EQ(empty.exit_status, 1);
  for (const int ranks : {1, 3}) {
    SCOPED_TRACE(testing::Message() << ranks << " ranks");
    process_options options;
    options.stdin_path = "/";
    const mpi_result r = run_mpi(ranks, {"4"}, options);
    expect_every_rank_ended_with(r, 1);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.run.err, empty.err);
  }
}

TEST(MpiProgramAlone, ReadsItsOwnStandardInputWhateverItsAncestorsAreNamed) {
  // A script named mpirun, whose own standard input is a directory, runs the
  // program with a file on standard input: directly (the program then starts
  // as an MPI job of one), or through mpirun under another name. Rank 0 reads
  // the file either way. bash keeps its own standard input while the command
  // runs; dash moves the file onto descriptor 0 of the script itself.
  char dir[] = "/tmp/vt_mpi_wrapper.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string input = std::string(dir) + "/in10", script = std::string(dir) + "/mpirun",
                    launcher = std::string(dir) + "/launch";
  std::ofstream(input) << "10";
  std::ofstream(script) << "#!/bin/bash\ninput=$1\nshift\n\"$@\" < \"$input\"\nexit $?\n";
  ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  ASSERT_EQ(symlink(VT_MPIRUN, launcher.c_str()), 0);
  const struct {
    const char* how;
    std::vector<std::string> command;
  } cases[] = {
      {"directly", {input, VT_PROGRAM_PATH, "4"}},
      {"through mpirun as launch",
       {input, launcher, "-np", "2", "--oversubscribe", "--bind-to", "none", VT_PROGRAM_PATH, "4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    process_options options;
    options.program = script;
    options.launcher = {VT_TIMEOUT, "--kill-after=5", time_limit_seconds};
    options.stdin_path = dir;
    options.env = {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"};
    vt_test::expect_complete_run(run_program(c.command, options), 10);
  }
  unlink(launcher.c_str());
  unlink(script.c_str());
  unlink(input.c_str());
  rmdir(dir);
}

TEST(MpiProgramAlone, OutputMakesOnlyANewFileAndLeavesWhatExistsAsItIs) {
  const scratch_dir dir;
  const std::string existing = dir.path + "/existing", input = dir.path + "/input",
                    link = dir.path + "/link", dangling = dir.path + "/dangling",
                    fresh = dir.path + "/fresh";
  std::ofstream(existing) << "keep";
  std::ofstream(input) << "10";
  ASSERT_EQ(symlink(existing.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(fresh.c_str(), dangling.c_str()), 0);
  struct stat program_before {};
  ASSERT_EQ(stat(VT_PROGRAM_PATH, &program_before), 0);
  const std::string cannot_create = vt_test::message_prefix + "cannot create the output file ";
  const std::string exists = ": File exists (--output makes a new file only)\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string message_begins, message_ends;
    long lines = 1;
  } cases[] = {
      {"a file", {"--output", existing, "4"}, cannot_create, exists},
      {"the program", {"--output", VT_PROGRAM_PATH, "4"}, cannot_create, exists},
      {"the input", {"--output", input, "4"}, cannot_create, exists},
      {"a link to a file", {"--output", link, "4"}, cannot_create, exists},
      {"a link to nothing", {"--output", dangling, "4"}, cannot_create, exists},
      {"a directory", {"--output", dir.path, "4"}, cannot_create, exists},
      {"a missing directory",
       {"--output", fresh + "/sorted", "4"},
       cannot_create,
       ": No such file or directory\n"},
      {"no name", {"4", "--output"}, "", ""},  // after the count: ignored, as any argument
      {"nothing after the option",
       {"--output"},
       vt_test::message_prefix + "--output needs",
       " a new file after it\n"},
      {"a bad count",
       {"--output", fresh, "abc"},
       vt_test::message_prefix + "thread_count must be a number",
       "\nvornikel_tasphrine <thread_count>\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    process_options options;
    options.stdin_path = input;
    const mpi_result r = run_mpi(2, c.args, options);
    if (c.message_begins.empty()) {
      // The one row that runs: its output goes to standard output.
      expect_every_rank_ended_with(r, 0);
      vt_test::expect_complete_run(r.run, 10);
      continue;
    }
    expect_every_rank_ended_with(r, 1);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.run.err.rfind(c.message_begins, 0), 0u) << r.run.err;
    EXPECT_GE(r.run.err.size(), c.message_ends.size());
    EXPECT_EQ(
        r.run.err.compare(r.run.err.size() - std::min(r.run.err.size(), c.message_ends.size()),
                          std::string::npos, c.message_ends),
        0)
        << r.run.err;
    EXPECT_EQ(std::count(r.run.err.begin(), r.run.err.end(), '\n'), c.lines) << r.run.err;
  }
  // Nothing was written, followed or made.
  EXPECT_EQ(file_content(existing), "keep");
  EXPECT_EQ(file_content(input), "10");
  struct stat status {};
  EXPECT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_NE(lstat(fresh.c_str(), &status), 0);
  struct stat program_after {};
  ASSERT_EQ(stat(VT_PROGRAM_PATH, &program_after), 0);
  EXPECT_EQ(program_after.st_size, program_before.st_size);
  EXPECT_EQ(program_after.st_mtim.tv_sec, program_before.st_mtim.tv_sec);
  EXPECT_EQ(program_after.st_mtim.tv_nsec, program_before.st_mtim.tv_nsec);
}

TEST(MpiProgramAlone, AFailedWriteToTheOutputFileIsReportedByItsName) {
  // Rank 0 may write files of a few blocks only (ulimit -f): the first
  // listing of n does not fit in one block, and fits in its own size and two
  // blocks more, where the second listing does not.
  const std::int32_t n = 100000;
  const unsigned long block = 512, listing = vt_test::expected_first_listing(n).size();
  const struct {
    const char* fails_in;
    unsigned long blocks;
  } cases[] = {{"the first listing", 1}, {"the second listing", listing / block + 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fails_in);
    const scratch_dir dir;
    const std::string output = dir.path + "/sorted";
    process_options options;
    options.input = std::to_string(n);
    options.env = {"VT_TEST_LIMITED_RANK=0", "VT_TEST_FILE_BLOCKS=" + std::to_string(c.blocks)};
    const mpi_result r = run_mpi(2, {"--output", output, "64"}, options);
    expect_every_rank_ended_with(r, 1);
    EXPECT_EQ(r.run.out, "");
    std::string message = vt_test::message_prefix;
    message += "cannot write the output file '" + output + "': File too large\n";
    EXPECT_EQ(r.run.err, message);
    // Written up to the limit, then refused.
    const std::string written = file_content(output);
    EXPECT_EQ(written.size(), c.blocks * block);
    EXPECT_EQ(written, vt_test::expected_listings(n).substr(0, written.size()));
  }
}

TEST(MpiProgramAlone, EndsEveryRankWhenOneIsGrantedNoThreadSupport) {
  // The OpenMP teams run beside MPI: a rank whose MPI grants only
  // MPI_THREAD_SINGLE cannot take part, and no rank may be left waiting.
  for (const int limited_rank : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "rank " << limited_rank << " limited");
    process_options options;
    options.input = "10";
    options.env = {"VT_TEST_LIMITED_RANK=" + std::to_string(limited_rank),
                   std::string("VT_TEST_PRELOAD=") + VT_SINGLE_THREAD_LIBRARY};
    const mpi_result r = run_mpi(2, {"4"}, options);
    expect_every_rank_ended_with(r, 1);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.run.err, vt_test::message_prefix +
                             "MPI grants only MPI_THREAD_SINGLE; the OpenMP teams need "
                             "MPI_THREAD_FUNNELED\n");
  }
}

TEST(MpiProgramAlone, RanksWaitingForTheInputDoNotSpin) {
  // Rank 0 waits three seconds for its input, blocked in a read that costs
  // it nothing; the other ranks wait for rank 0. A rank that polls a blocking
  // broadcast spends up to all of that on a core of its own; one that sleeps
  // between looks spends a few hundredths of a second more than rank 0.
  // Rank 0's own time is the yardstick: starting and ending the ranks costs
  // each of them alike, a tenth of a second here and half a second beside
  // the rest of the suite's mpiruns, and none of that is waiting.
  const auto input_delay = std::chrono::seconds(3);
  const double most_extra_cpu_seconds = 1.0;
  char fifo_dir[] = "/tmp/vt_mpi_fifo.XXXXXX";
  ASSERT_NE(mkdtemp(fifo_dir), nullptr);
  const std::string fifo = std::string(fifo_dir) + "/in";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening the read end, in run_program, waits for this writer.
  std::thread writer([&] {
    // Not inherited by mpirun, which would then never see the input end.
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::this_thread::sleep_for(input_delay);
    const char count[] = "1000";
    if (write(fd, count, sizeof count - 1) < 0) ADD_FAILURE() << "cannot write the input";
    close(fd);
  });
  process_options options;
  options.stdin_path = fifo;
  const int ranks = 3;
  const mpi_result r = run_mpi(ranks, {"4"}, options);
  writer.join();
  unlink(fifo.c_str());
  rmdir(fifo_dir);
  expect_every_rank_ended_with(r, 0);
  vt_test::expect_complete_run(r.run, 1000);
  ASSERT_EQ(r.rank_cpu_seconds.size(), std::size_t(ranks));
  const double rank_0_cpu_seconds = r.rank_cpu_seconds[0];
  ASSERT_GE(rank_0_cpu_seconds, 0);
  for (int rank = 1; rank < ranks; ++rank) {
    const double cpu_seconds = r.rank_cpu_seconds[std::size_t(rank)];
    EXPECT_GE(cpu_seconds, 0) << "rank " << rank;
    EXPECT_LT(cpu_seconds - rank_0_cpu_seconds, most_extra_cpu_seconds)
        << "rank " << rank << " took " << cpu_seconds << " s, rank 0 " << rank_0_cpu_seconds
        << " s";
  }
}

}  // namespace
