// The phase-timed program as a process: the ordinary program's standard
// output, and a last line on standard error whose parts account for the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "instrument/phase_marks.h"
#include "process.h"
#include "program_checks.h"

#include <nlohmann/json.hpp>

namespace {

using vt_test::expected_listings;
using vt_test::process_options;
using vt_test::process_result;
using vt_test::run_program;

using json = nlohmann::json;

using vt::phase::part_names;
constexpr auto part_count = std::size_t(vt::phase::part_count);

// The runtime the test, built by the program's compiler, expects: clang builds
// link libomp, g++ builds libgomp.
#if defined(__clang__)
const std::string expected_runtime = "libomp";
#else
const std::string expected_runtime = "libgomp";
#endif

// Each part is printed with %.9f of whole ns: its rounding is below 1 ns.
constexpr double rounding_s = 1e-9;

double part_wall(const json& line, const char* name) {
  for (const auto& p : line.at("parts"))
    if (p.at("name") == name) return p.at("wall_s").get<double>();
  ADD_FAILURE() << "no part " << name;
  return 0;
}

// Where part `name` begins, in ns on the line's clock: start_ns and the parts
// before it, each exact to the ns that %.9f prints.
std::int64_t part_begin_ns(const json& line, const char* name) {
  std::int64_t at = line.at("start_ns").get<std::int64_t>();
  for (const auto& p : line.at("parts")) {
    if (p.at("name") == name) return at;
    at += std::llround(p.at("wall_s").get<double>() * 1e9);
  }
  ADD_FAILURE() << "no part " << name;
  return 0;
}

// Checks a complete run's output against the ordinary program's and returns
// its JSON line, read; every key the report relies on is checked.
json expect_phases_run(const process_result& r, const std::string& b, std::int32_t n) {
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.signal, 0);
  const std::string listings = expected_listings(n);
  EXPECT_EQ(r.out.substr(0, listings.size()), listings);
  const std::string timing = r.out.size() > listings.size() ? r.out.substr(listings.size()) : "";
  EXPECT_TRUE(std::regex_match(timing, std::regex(vt_test::timing_line_pattern))) << timing;

  // Standard error is the one line, newline-terminated.
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  json line = json::parse(r.err, nullptr, false);
  EXPECT_TRUE(line.is_object()) << r.err;
  if (!line.is_object()) return line;

  EXPECT_EQ(line.at("vt_phases"), 1);
  EXPECT_EQ(line.at("b"), std::stoll(b));
  EXPECT_EQ(line.at("n"), n);
  EXPECT_EQ(line.at("runtime"), expected_runtime);
  const std::string launch = line.at("launch");
  EXPECT_TRUE(launch == "env" || launch == "proc" || launch == "unknown") << launch;
  const std::size_t timing_prefix = std::strlen("Total waktu ");
  if (timing.size() > timing_prefix) {
    const double printed = std::strtod(timing.c_str() + timing_prefix, nullptr);
    EXPECT_NEAR(line.at("total_waktu_s").get<double>(), printed, 5e-7);
  }

  const json& parts = line.at("parts");
  EXPECT_EQ(parts.size(), part_count);
  double sum = 0;
  for (std::size_t k = 0; k < std::min(part_count, parts.size()); ++k) {
    const json& p = parts[k];
    EXPECT_EQ(p.at("name"), part_names[k]);
    EXPECT_GE(p.at("wall_s").get<double>(), 0) << part_names[k];
    sum += p.at("wall_s").get<double>();
    EXPECT_TRUE(p.at("cpu_s").is_number()) << part_names[k];
    if (p.at("cpu_s").is_number()) {
      EXPECT_GE(p.at("cpu_s").get<double>(), 0) << part_names[k];
    }
  }
  const auto start_ns = line.at("start_ns").get<std::int64_t>();
  const auto end_ns = line.at("end_ns").get<std::int64_t>();
  EXPECT_NEAR(sum, double(end_ns - start_ns) * 1e-9, double(part_count) * rounding_s);
  return line;
}

// min, max and sum of values, in seconds.
struct spread_s {
  double min = 0, max = 0, sum = 0;
};
spread_s spread_of(const std::vector<std::int64_t>& values_ns) {
  spread_s s;
  if (values_ns.empty()) return s;
  s.min = double(*std::min_element(values_ns.begin(), values_ns.end())) * 1e-9;
  s.max = double(*std::max_element(values_ns.begin(), values_ns.end())) * 1e-9;
  for (const std::int64_t v : values_ns) s.sum += double(v) * 1e-9;
  return s;
}

// Checks each thread's marks for a run of b buckets: the buckets split into
// contiguous blocks in thread order whose sizes differ by at most one, the
// larger first (OpenMP's static schedule, written out here); the marks in
// time order inside the region; and the threads' figures and the region's
// parts computed from them again.
void expect_thread_marks(const json& line, std::int32_t b) {
  const auto team = line.at("team").get<std::int32_t>();
  const json& marks = line.at("thread_marks");
  ASSERT_EQ(marks.size(), std::size_t(team));
  const json& region = line.at("region_ns");
  ASSERT_EQ(region.size(), 2u);
  const auto request_ns = region[0].get<std::int64_t>(), left_ns = region[1].get<std::int64_t>();
  EXPECT_EQ(request_ns, part_begin_ns(line, "team_start"));

  std::vector<std::int64_t> starts, works, waits;
  std::int64_t last_start_ns = 0, last_finish_ns = 0;
  std::int32_t next_bucket = 0;
  for (std::int32_t t = 0; t < team; ++t) {
    SCOPED_TRACE(testing::Message() << "thread " << t);
    const json& m = marks[std::size_t(t)];
    EXPECT_EQ(m.at("thread"), t);
    EXPECT_EQ(m.at("first_bucket"), next_bucket);
    const std::int32_t size = b / team + (t < b % team ? 1 : 0);
    EXPECT_EQ(m.at("buckets"), size);
    const json& ends = m.at("bucket_end_ns");
    EXPECT_EQ(ends.size(), std::size_t(size));
    next_bucket += m.at("buckets").get<std::int32_t>();
    const auto start_ns = m.at("start_ns").get<std::int64_t>();
    const auto finish_ns = m.at("finish_ns").get<std::int64_t>();
    EXPECT_GE(start_ns, request_ns);
    std::int64_t previous_ns = start_ns;
    for (const auto& end : ends) {
      EXPECT_GE(end.get<std::int64_t>(), previous_ns);
      previous_ns = end.get<std::int64_t>();
    }
    EXPECT_EQ(finish_ns, previous_ns);  // the block ends with its last bucket
    EXPECT_LE(finish_ns, left_ns);
    starts.push_back(start_ns - request_ns);
    works.push_back(finish_ns - start_ns);
    waits.push_back(left_ns - finish_ns);
    last_start_ns = std::max(last_start_ns, start_ns);
    last_finish_ns = std::max(last_finish_ns, finish_ns);
  }
  EXPECT_EQ(next_bucket, b);
  EXPECT_EQ(last_start_ns, part_begin_ns(line, "bucket_work"));
  EXPECT_EQ(last_finish_ns, part_begin_ns(line, "region_end"));
  EXPECT_LE(left_ns, part_begin_ns(line, "second_listing"));

  const json& threads = line.at("threads");
  const struct {
    const char* key;
    spread_s from_marks;
  } figures[] = {{"start_wall_s", spread_of(starts)},
                 {"work_wall_s", spread_of(works)},
                 {"wait_wall_s", spread_of(waits)}};
  for (const auto& f : figures) {
    SCOPED_TRACE(f.key);
    const double slack = double(team) * rounding_s;
    EXPECT_NEAR(threads.at(f.key).at("min").get<double>(), f.from_marks.min, rounding_s);
    EXPECT_NEAR(threads.at(f.key).at("max").get<double>(), f.from_marks.max, rounding_s);
    EXPECT_NEAR(threads.at(f.key).at("sum").get<double>(), f.from_marks.sum, slack);
  }
}

// Checks the threads' figures against each other and against the parts.
void expect_consistent_threads(const json& line, std::int32_t team) {
  EXPECT_EQ(line.at("team"), team);
  const json& threads = line.at("threads");
  const auto figure = [&threads](const char* key, const char* which) {
    return threads.at(key).at(which).get<double>();
  };
  for (const char* key : {"work_wall_s", "work_cpu_s", "wait_wall_s", "start_wall_s"}) {
    SCOPED_TRACE(key);
    const double min = figure(key, "min"), max = figure(key, "max"), sum = figure(key, "sum");
    EXPECT_GE(min, 0);
    EXPECT_LE(min, max);
    EXPECT_LE(max, sum + rounding_s);
    EXPECT_LE(sum, team * max + team * rounding_s);
    EXPECT_GE(sum, team * min - team * rounding_s);
  }
  const double team_start = part_wall(line, "team_start");
  const double bucket_work = part_wall(line, "bucket_work");
  const double region_end = part_wall(line, "region_end");
  // The last thread to begin ends team_start.
  EXPECT_NEAR(figure("start_wall_s", "max"), team_start, 2 * rounding_s);
  // Each thread's delay, work and wait add up to the region's length, which
  // ends after the slowest thread's finish and before the caller is back.
  const double per_threads =
      figure("start_wall_s", "sum") + figure("work_wall_s", "sum") + figure("wait_wall_s", "sum");
  const double slack = 4 * team * rounding_s;
  EXPECT_GE(per_threads, team * (team_start + bucket_work) - slack);
  EXPECT_LE(per_threads, team * (team_start + bucket_work + region_end) + slack);
  // A thread's processor time within its work cannot exceed the work's wall
  // time (the two clocks may drift apart by a little).
  EXPECT_LE(figure("work_cpu_s", "sum"), figure("work_wall_s", "sum") * 1.001 + team * 1e-6);
}

TEST(Phases, PrintsWhatTheProgramPrintsAndEndsStandardErrorWithTheParts) {
  const struct {
    const char* b;
    std::int32_t n;
    std::int32_t team;
  } cases[] = {{"4", 20000, 4}, {"1", 20000, 1}, {"4", 0, 4},
               {"3", -5, 3},    {"7", 10, 7},    {"64", 20000, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "b=" << c.b << " n=" << c.n);
    const json line = expect_phases_run(run_program({c.b}, std::to_string(c.n)), c.b, c.n);
    expect_consistent_threads(line, c.team);
    expect_thread_marks(line, std::stoi(c.b));
  }
}

TEST(Phases, TeamIsWhatTheRuntimeGranted) {
  process_options limited;
  limited.input = "5000";
  limited.env = {"OMP_THREAD_LIMIT=2"};
  const json line = expect_phases_run(run_program({"5"}, limited), "5", 5000);
  expect_consistent_threads(line, 2);
  expect_thread_marks(line, 5);
}

TEST(Phases, TakesTheLaunchTimeFromTheEnvironmentOnlyWhenItIsValid) {
  // 10^17 ns: three years after boot, later than now on any machine a test runs on.
  const char* future = "100000000000000000";
  const char* too_long = "1000000000000000000000";
  const struct {
    const char* value;  // null: the launcher's stamp
    const char* launch;
  } cases[] = {{nullptr, "env"}, {"", "proc"},      {"12abc", "proc"}, {"-5", "proc"},
               {" 12", "proc"},  {"unset", "proc"}, {future, "proc"},  {too_long, "proc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "stamp");
    process_options options;
    options.input = "1000";
    if (c.value == nullptr)
      options.launch_time_variable = "VT_PHASES_LAUNCH_NS";
    else if (std::string(c.value) != "unset")
      options.env = {std::string("VT_PHASES_LAUNCH_NS=") + c.value};
    const process_result r = run_program({"2"}, options);
    const json line = expect_phases_run(r, "2", 1000);
    EXPECT_EQ(line.at("launch"), c.launch);
    const auto start_ns = line.at("start_ns").get<std::int64_t>();
    if (c.value == nullptr) {
      EXPECT_EQ(start_ns, r.launched_ns);
    } else {
      // The kernel's start time is truncated to its 10 ms tick, and the
      // process was forked after launched_ns.
      const std::int64_t tick_ns = 10000000, clocks_ns = 1000000;
      EXPECT_GE(start_ns, r.launched_ns - tick_ns - clocks_ns);
      EXPECT_LE(start_ns, r.exited_ns);
    }
    EXPECT_LE(line.at("end_ns").get<std::int64_t>(), r.exited_ns);
  }
}

// The words that run a program with an empty /proc of its own: a user and
// mount namespace (unshare -rm) with a tmpfs mounted over /proc. Empty where
// unshare is missing.
std::vector<std::string> hidden_proc_launcher() {
  for (const char* unshare : {"/usr/bin/unshare", "/bin/unshare"})
    if (access(unshare, X_OK) == 0)
      return {unshare, "-rm", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
  return {};
}

TEST(Phases, SaysTheLaunchIsUnknownWithoutTheLauncherOrProc) {
  if (vt_test::under_sanitizer) GTEST_SKIP() << "the sanitizers' runtimes need /proc themselves";
  process_options options;
  options.input = "1000";
  options.launcher = hidden_proc_launcher();
  if (options.launcher.empty()) GTEST_SKIP() << "no unshare to hide /proc with";
  const process_result r = run_program({"2"}, options);
  if (r.exit_status != 0 && r.out.empty())
    GTEST_SKIP() << "this machine refuses a namespace of its own: " << r.err;
  const json line = expect_phases_run(r, "2", 1000);
  EXPECT_EQ(line.at("launch"), "unknown");
  // Startup then takes no time: the run's start is where the driver began.
  EXPECT_EQ(part_wall(line, "startup"), 0);
  EXPECT_EQ(line.at("start_ns").get<std::int64_t>(), part_begin_ns(line, "inputs"));
  EXPECT_GE(line.at("start_ns").get<std::int64_t>(), r.launched_ns);
}

TEST(Phases, ReportsUnderTheSmallestStackTheLoaderAccepts) {
  // The report is built after both listings, the deepest point of the run
  // on the main thread: a large frame there ends the run by SIGSEGV with all
  // of standard output written and no JSON line, in some runs only, as the
  // stack's start moves by up to 8 KiB from one exec to the next. At this
  // size the loader itself sometimes crashes before main (so does /bin/true
  // at 12 KiB): a run that printed nothing is counted apart, and any run that
  // printed anything must be complete.
  const unsigned long limit = vt_test::smallest_stack({"8"}, {});
  const int runs = 60;
  int crashed_before_output = 0;
  for (int run = 0; run < runs; ++run) {
    process_options options;
    options.input = "1000";
    options.stack_limit = limit;
    const process_result r = run_program({"8"}, options);
    if (r.signal != 0 && r.out.empty() && r.err.empty()) {
      ++crashed_before_output;
      continue;
    }
    SCOPED_TRACE(testing::Message() << "run " << run);
    expect_phases_run(r, "8", 1000);
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_LT(crashed_before_output, runs / 2);
}

// Timed from outside, the parts cover the process's whole life but its exit,
// which a launcher computes as its own end minus end_ns. That remainder must
// be small: at most 5% of the run or 2 ms, whichever is larger, in the best of
// a few runs (a loaded machine only ever delays the launcher's wake-up).
TEST(Phases, PartsAccountForTheRunTimedFromOutside) {
  if (vt_test::under_sanitizer) GTEST_SKIP() << "the sanitizers' exit checks take their own time";
  const int attempts = 10;
  const double ratio = 0.05;
  const std::int64_t floor_ns = 2000000;
  std::int64_t best_excess_ns = INT64_MAX;
  for (int attempt = 0; attempt < attempts && best_excess_ns > 0; ++attempt) {
    process_options options;
    options.input = "100000";
    options.launch_time_variable = "VT_PHASES_LAUNCH_NS";
    const process_result r = run_program({"4"}, options);
    const json line = expect_phases_run(r, "4", 100000);
    const auto start_ns = line.at("start_ns").get<std::int64_t>();
    const auto end_ns = line.at("end_ns").get<std::int64_t>();
    EXPECT_EQ(start_ns, r.launched_ns);
    const std::int64_t exit_ns = r.exited_ns - end_ns;
    EXPECT_GE(exit_ns, 0);
    const std::int64_t wall_ns = r.exited_ns - r.launched_ns;
    const auto allowed_ns = std::max(floor_ns, std::int64_t(ratio * double(wall_ns)));
    best_excess_ns = std::min(best_excess_ns, exit_ns - allowed_ns);
    EXPECT_GT(part_wall(line, "startup"), 0);
  }
  EXPECT_LE(best_excess_ns, 0) << "the exit took longer than 5% or 2 ms in every run";
}

}  // namespace
