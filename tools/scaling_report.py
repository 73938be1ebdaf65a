#!/usr/bin/env python3
"""Scaling report for vornikel_tasphrine: separates the work from the parallelism.

For every case, a size N and a bucket count B, the built program runs several
times as it is (B threads requested) and as many times with OMP_THREAD_LIMIT=1
(the same B buckets sorted by one thread). The ratio of the two median wall
times is the parallel speedup for the same work. Cases come from fixed sizes
(strong scaling, --sizes) or from a fixed count per bucket, N = K x B (weak
scaling, --per-bucket). Every listing the program prints is checked (line 1 a
permutation of 1..N, line 2 exactly 1..N) while it is read back from a
temporary file, a chunk at a time.

When the phase-timed build is given (--phases) or lies beside the program, it
is the one that runs: its output is the same, and the JSON line it writes last
on standard error times every part of the run, so each case also gets the
parallel phase's own speedup, the serial fraction and Amdahl's prediction.

Writes a table on standard output, a CSV file with the machine and build in
its '#' header lines, the same as JSON, and then has scaling_plots.py draw the
plots from the CSV (--no-plots skips that). Exit status: 0 when every check
passed, 1 when a run or a check failed or a plot could not be drawn, 2 for a
usage error (bad option, program or gnuplot missing or not executable).
"""

import argparse
import csv
import datetime
import json
import math
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scaling_plots  # noqa: E402

TOOL = "scaling_report"
PHASES_NAME = "vornikel_tasphrine_phases"
# The MPI build: given it, the report sweeps rank counts too, each run under
# mpirun, and the phase-timed build (which has no MPI version) stays out.
MPI_NAME = "vornikel_tasphrine_mpi"
DEFAULT_RANKS = [1, 2, 4]
DEFAULT_SIZES = [320000]
DEFAULT_REPEATS = 5
DEFAULT_WAIT_POLICY = "passive"
# "unset" leaves OMP_WAIT_POLICY out, so the runtime's own default applies.
WAIT_POLICIES = ("passive", "active", "unset")
LARGEST_INT = 2**31 - 1
CHUNK_BYTES = 1 << 16
# "-2147483648" is the longest item a 32-bit listing can hold.
LONGEST_ITEM_BYTES = 11
# The timing line, "%f" of the seconds with its six decimals (tests/output_format.h
# holds the same format for the C++ tests).
TIMING_RE = re.compile(rb"Total waktu (\d+\.\d{6})")
# The longest tail the program can print after line 2: "Total waktu" and a %f.
TIMING_TAIL_BYTES = 64
# A case whose slowest run took more than this many times its fastest gets a
# warning: on a quiet machine repeats of one case differ by a few per cent.
NOISE_RATIO = 1.5
# The parts of the parallel region, from the request to the return; every
# other part of a run is serial.
PARALLEL_PARTS = ("team_start", "bucket_work", "region_end")
# The processor time of the bucket sort ("Total waktu") before the region.
SETUP_PARTS = ("allocation", "limits", "distribution", "offsets")
# The part that the launcher measures itself: from the last timed mark to the
# process's end as waitpid sees it.
EXIT_PART = "exit"


class UsageError(Exception):
    """A problem with the command line or the programs it names; exit status 2."""


class CheckFailed(Exception):
    """A run whose exit status or printed output is not what the program promises."""


@dataclass
class Phases:
    """The phase-timed build's account of one run: parts in run order and the team's threads."""
    parts: list          # (name, wall seconds, processor seconds or NaN), run order, exit last
    threads: dict        # "work_cpu_s" -> {"min": .., "max": .., "sum": ..}, and so on
    team: int
    runtime: str

    def wall(self, name):
        """The wall time of the named part, or NaN when the run has no such part."""
        return next((w for n, w, _ in self.parts if n == name), math.nan)

    def cpu(self, name):
        """The processor time of the named part, or NaN when unknown."""
        return next((c for n, _, c in self.parts if n == name), math.nan)

    def thread_sum(self, key):
        """The sum over the team's threads of one per-thread time, or NaN when absent."""
        return number_or_nan((self.threads.get(key) or {}).get("sum"))


@dataclass
class Run:
    """One finished run of the program: its wall time, its Total waktu, its phases, any problem."""
    wall: float
    cpu: float = math.nan
    phases: Phases = None
    problem: str = ""


@dataclass
class Case:
    """One point of the sweep and all its runs, with B threads and limited to one thread.

    mode is "strong" (N fixed) or "weak" (N = per_bucket x B); per_bucket is
    None in strong mode. A further dimension of the sweep is one more field
    here and one more factor in make_cases.
    """
    mode: str
    n: int
    buckets: int
    per_bucket: int = None
    ranks: int = None  # MPI ranks the MPI program runs on; None for the ordinary program
    parallel: list = field(default_factory=list)
    single: list = field(default_factory=list)

    def label(self):
        """How warnings and failures name the case."""
        size = f"K={self.per_bucket} N={self.n}" if self.mode == "weak" else f"N={self.n}"
        ranks = f" P={self.ranks}" if self.ranks is not None else ""
        return f"{self.mode} {size} B={self.buckets}{ranks}"

    def threads(self):
        """The team the largest rank's block requests: B, or ceil(B / P) with P ranks."""
        return self.buckets if self.ranks is None else -(-self.buckets // self.ranks)


def number_or_nan(value):
    """The value as a float when it is a JSON number, else NaN."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return float(value)
    return math.nan


# ---------------------------------------------------------------- options

def positive_int_list(text):
    """Parses "1,2,4" into a sorted list of distinct integers >= 1, or raises for argparse."""
    try:
        values = sorted({int(part) for part in text.split(",")})
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected comma-separated integers, got '{text}'")
    if not values or values[0] < 1 or values[-1] > LARGEST_INT:
        raise argparse.ArgumentTypeError(f"every value must lie in 1..{LARGEST_INT}, got '{text}'")
    return values


def positive_int(text):
    """Parses one integer >= 1, or raises for argparse."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected an integer, got '{text}'")
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, got '{text}'")
    return value


def default_program():
    """The program as the usual build leaves it: build/vornikel_tasphrine beside tools/."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.path.join(root, "build", "vornikel_tasphrine")


def default_bucket_counts(cores):
    """Powers of two below twice the cores, then twice the cores itself: 1, 2, 4, ..., 2*cores."""
    counts = []
    b = 1
    while b < 2 * cores:
        counts.append(b)
        b *= 2
    counts.append(2 * cores)
    return counts


def without_suffix(path, suffix):
    """The path without its suffix when it has that one, else the path itself."""
    return path[:-len(suffix)] if path.endswith(suffix) and len(path) > len(suffix) else path


def parse_args(argv):
    """Reads the options; argparse exits with status 2 on any it cannot use."""
    parser = argparse.ArgumentParser(
        prog=TOOL,
        description="Run vornikel_tasphrine over bucket counts and sizes, with B threads "
                    "and with one thread, and report wall time, processor time, speedup "
                    "and efficiency (and, with the phase-timed build, every part of a run) "
                    "as a table, a CSV file, a JSON file and PNG plots.")
    parser.add_argument("--program", default=default_program(),
                        help="the built program (default: %(default)s)")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--phases", default=None, metavar="PATH",
                       help=f"the phase-timed build to run instead (default: {PHASES_NAME} "
                            "beside the program, when it is there)")
    which.add_argument("--no-phases", action="store_true",
                       help="run the program itself even when the phase-timed build is beside it")
    parser.add_argument("--sizes", type=positive_int_list, default=None,
                        help="element counts N, comma-separated: strong scaling (default: %s, "
                             "unless --per-bucket is given)" % ",".join(map(str, DEFAULT_SIZES)))
    parser.add_argument("--per-bucket", type=positive_int_list, default=None, metavar="K,K,...",
                        help="elements per bucket K, comma-separated: weak scaling, N = K x B")
    parser.add_argument("--buckets", type=positive_int_list, default=None,
                        help="bucket counts B, comma-separated "
                             "(default: 1,2,4,... below 2*cores, then 2*cores)")
    parser.add_argument("--ranks", type=positive_int_list, default=None, metavar="P,P,...",
                        help=f"MPI rank counts, comma-separated, for the MPI program {MPI_NAME} "
                             "(default with it: %s)" % ",".join(map(str, DEFAULT_RANKS)))
    parser.add_argument("--mpirun", default="mpirun",
                        help="the mpirun that starts the MPI program (default: %(default)s)")
    parser.add_argument("--repeats", type=positive_int, default=DEFAULT_REPEATS,
                        help="runs of each case in each mode (default: %(default)s)")
    parser.add_argument("--wait-policy", type=str.lower, choices=WAIT_POLICIES,
                        default=DEFAULT_WAIT_POLICY,
                        help="OMP_WAIT_POLICY given to every run; unset leaves it out "
                             "(default: %(default)s)")
    parser.add_argument("--cores", type=positive_int, default=os.cpu_count() or 1,
                        help="cores assumed for the efficiencies, Amdahl's prediction and "
                             "the default bucket counts (default: os.cpu_count() = "
                             "%(default)s)")
    parser.add_argument("--csv", default="scaling.csv",
                        help="CSV file to write (default: %(default)s)")
    parser.add_argument("--json", default=None,
                        help="JSON file to write (default: the CSV's name with .json)")
    parser.add_argument("--plots", default=None, metavar="PREFIX",
                        help="the plots are PREFIX-time.png, PREFIX-speedup.png and, with the "
                             "phase-timed build, PREFIX-breakdown.png (default: the CSV's name "
                             "without .csv; a directory: that name inside it)")
    parser.add_argument("--no-plots", action="store_true", help="write no plots")
    parser.add_argument("--gnuplot", default="gnuplot",
                        help="gnuplot command that draws the plots (default: %(default)s)")
    args = parser.parse_args(argv)
    if args.buckets is None:
        args.buckets = default_bucket_counts(args.cores)
    if args.sizes is None and args.per_bucket is None:
        args.sizes = DEFAULT_SIZES
    args.sizes = args.sizes or []
    args.per_bucket = args.per_bucket or []
    if args.json is None:
        args.json = without_suffix(args.csv, ".csv") + ".json"
    args.plots = scaling_plots.plots_prefix(args.csv, args.plots)
    return args


def require_executable(path, what, hint):
    """Returns the absolute path of an executable file, or raises UsageError saying what is wrong."""
    found = shutil.which(path) if os.sep not in path else path
    if found is None or not os.path.exists(found):
        raise UsageError(f"{what} not found: {path} ({hint})")
    if os.path.isdir(found) or not os.access(found, os.X_OK):
        raise UsageError(f"{what} is not an executable file: {path} ({hint})")
    return os.path.abspath(found)


def require_writable_directory(path, what):
    """Raises UsageError unless the directory that path would be written in exists and is writable."""
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory) or not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError(f"cannot write the {what} {path}: {directory} is not a writable directory")


def is_mpi_program(program):
    """Whether program is the MPI build, by its name."""
    return os.path.basename(program) == MPI_NAME


def mpi_launcher(mpirun, ranks):
    """The words that start the MPI program on `ranks` ranks of this machine.

    -q leaves out mpirun's notices; --oversubscribe allows more ranks than
    cores; --bind-to none lets each rank's team use every core.
    """
    return [mpirun, "-q", "-np", str(ranks), "--oversubscribe", "--bind-to", "none"]


def phases_program(args, program):
    """The phase-timed build to run: --phases, or the one beside the program, or None."""
    if args.phases is not None:
        return require_executable(args.phases, "phase-timed program",
                                  "build it with -DVT_PHASES=ON or leave out --phases")
    if args.no_phases:
        return None
    if os.path.basename(program) == PHASES_NAME:
        return program
    if is_mpi_program(program):
        return None
    beside = os.path.join(os.path.dirname(program), PHASES_NAME)
    return beside if os.path.isfile(beside) and os.access(beside, os.X_OK) else None


# ---------------------------------------------------------------- checking a listing

def scan_line(stream, consume, chunk_bytes):
    """Reads one line of "k " items ending in "\\n", passing each chunk's values to consume.

    Reads at most chunk_bytes at a time, never the whole line; raises CheckFailed
    on end of file, an empty item (two spaces), an item longer than any 32-bit
    integer's text, an item that is not a decimal integer without leading zeros,
    or a line whose last item lacks its space.
    Returns the number of values.
    """
    carry = b""
    count = 0
    while True:
        chunk = stream.readline(chunk_bytes)
        if not chunk:
            raise CheckFailed("output ends before the end of the line")
        done = chunk.endswith(b"\n")
        parts = (carry + (chunk[:-1] if done else chunk)).split(b" ")
        carry = parts.pop()
        if len(carry) > LONGEST_ITEM_BYTES:
            raise CheckFailed(f"item {count + len(parts) + 1} is longer than any 32-bit integer")
        if done and carry:
            raise CheckFailed(f"the line's last item '{carry[:20].decode(errors='replace')}' "
                              "is not followed by a space")
        for index, part in enumerate(parts, count + 1):
            if not part.isdigit() or part.startswith(b"0"):
                raise CheckFailed(f"item {index} is '{part[:20].decode(errors='replace')}', "
                                  "not a positive decimal integer")
        values = [int(part) for part in parts]
        consume(count, values)
        count += len(values)
        if done:
            return count


def permutation_check(n):
    """Returns a consumer that raises CheckFailed at the first value outside 1..n or seen twice."""
    seen = bytearray(n + 1)

    def consume(first_index, values):
        for offset, v in enumerate(values):
            if v > n or seen[v]:
                raise CheckFailed(f"line 1 is not a permutation of 1..{n}: item "
                                  f"{first_index + offset + 1} is {v}"
                                  + (", seen before" if v <= n else ""))
            seen[v] = 1
    return consume


def sorted_check(n):
    """Returns a consumer that raises CheckFailed unless the values seen so far are 1, 2, 3, ..."""
    def consume(first_index, values):
        expected = range(first_index + 1, first_index + 1 + len(values))
        if values != list(expected):
            for offset, (v, e) in enumerate(zip(values, expected)):
                if v != e:
                    raise CheckFailed(f"line 2 is not 1..{n}: item {first_index + offset + 1} "
                                      f"is {v}, not {e}")
        if first_index + len(values) > n:
            raise CheckFailed(f"line 2 is not 1..{n}: it has more than {n} items")
    return consume


def verify_output(stream, n, chunk_bytes=CHUNK_BYTES):
    """Checks the program's whole output for N = n and returns its Total waktu in seconds.

    Raises CheckFailed unless line 1 is a permutation of 1..n, line 2 is exactly
    1..n, and "Total waktu <seconds>" follows with nothing after it.
    """
    count = scan_line(stream, permutation_check(n), chunk_bytes)
    if count != n:
        raise CheckFailed(f"line 1 is not a permutation of 1..{n}: it has {count} items")
    count = scan_line(stream, sorted_check(n), chunk_bytes)
    if count != n:
        raise CheckFailed(f"line 2 is not 1..{n}: it has {count} items")
    tail = stream.read(TIMING_TAIL_BYTES + 1)
    match = TIMING_RE.fullmatch(tail)
    if match is None:
        raise CheckFailed(f"line 3 is '{tail[:TIMING_TAIL_BYTES].decode(errors='replace')}', "
                          "not 'Total waktu <seconds>' alone")
    return float(match.group(1))


# ---------------------------------------------------------------- running

# OpenMP variables that load tools (a race checker, a profiler) rather than
# shape the team; they pass through to the program.
TOOL_VARIABLES = ("OMP_TOOL", "OMP_TOOL_LIBRARIES", "OMP_TOOL_VERBOSE_INIT")
LAUNCH_VARIABLE = "VT_PHASES_LAUNCH_NS"


def run_environment(wait_policy, single_thread):
    """The caller's environment without its OpenMP team settings, plus the ones this run is given."""
    env = {k: v for k, v in os.environ.items()
           if k in TOOL_VARIABLES or (not k.startswith(("OMP_", "GOMP_")) and k != LAUNCH_VARIABLE)}
    if wait_policy != "unset":
        env["OMP_WAIT_POLICY"] = wait_policy
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        # mpirun refuses to start as root without both; the ordinary program
        # ignores them.
        env.setdefault("OMPI_ALLOW_RUN_AS_ROOT", "1")
        env.setdefault("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1")
    if single_thread:
        env["OMP_THREAD_LIMIT"] = "1"
    return env


def parse_phases(stderr, end_ns):
    """Reads the phase-timed build's JSON line, the last of stderr, for a run that ended at end_ns.

    Returns Phases with the launcher's own "exit" part appended (end_ns minus
    the line's end_ns); raises CheckFailed when the line is missing or lacks
    what the report reads. Unknown keys are ignored.
    """
    lines = stderr.decode(errors="replace").rstrip("\n").split("\n")
    try:
        record = json.loads(lines[-1])
    except ValueError:
        raise CheckFailed(f"the last line of standard error is '{lines[-1][:200]}', "
                          "not the phases JSON line")
    if not isinstance(record, dict) or record.get("vt_phases") != 1:
        raise CheckFailed("the last line of standard error is not a vt_phases 1 record")
    parts = record.get("parts")
    if not isinstance(parts, list) or not isinstance(record.get("end_ns"), int):
        raise CheckFailed("the phases line lacks its parts or its end_ns")
    timed = []
    for part in parts:
        name = part.get("name") if isinstance(part, dict) else None
        wall = number_or_nan(part.get("wall_s")) if isinstance(part, dict) else math.nan
        if not isinstance(name, str) or math.isnan(wall) or wall < 0:
            raise CheckFailed(f"the phases line has a part without a name or a wall time: {part}")
        timed.append((name, wall, number_or_nan(part.get("cpu_s"))))
    exit_wall = (end_ns - record["end_ns"]) / 1e9
    if exit_wall < 0:
        raise CheckFailed(f"the phases line's end_ns lies {-exit_wall:.6f} s after the "
                          "process ended")
    timed.append((EXIT_PART, exit_wall, math.nan))
    threads = record.get("threads") if isinstance(record.get("threads"), dict) else {}
    team = record.get("team") if isinstance(record.get("team"), int) else 0
    return Phases(timed, threads, team, str(record.get("runtime", "")))


def run_once(program, n, buckets, env, phases, launcher=()):
    """Runs the program once with its output in a temporary file and returns the checked Run.

    The wall time runs from just before the spawn to just after the wait, on
    CLOCK_MONOTONIC; with phases the spawn time goes to the program in
    VT_PHASES_LAUNCH_NS, so that its first part starts where the wall time does.
    launcher (mpirun and its options) goes before the program's own words.
    """
    with tempfile.TemporaryFile() as out:
        env = dict(env)
        launch_ns = time.monotonic_ns()
        if phases:
            env[LAUNCH_VARIABLE] = str(launch_ns)
        proc = subprocess.Popen([*launcher, program, str(buckets)], stdin=subprocess.PIPE,
                                stdout=out, stderr=subprocess.PIPE, env=env)
        _, stderr = proc.communicate(f"{n}\n".encode())
        end_ns = time.monotonic_ns()
        wall = (end_ns - launch_ns) / 1e9
        if proc.returncode != 0:
            message = stderr.decode(errors="replace").strip()[:300]
            return Run(wall, problem=f"exit status {proc.returncode}: {message}")
        out.seek(0)
        try:
            cpu = verify_output(out, n)
            return Run(wall, cpu, parse_phases(stderr, end_ns) if phases else None)
        except CheckFailed as failure:
            return Run(wall, problem=str(failure))


def make_cases(sizes, per_bucket, bucket_counts, rank_counts=(None,)):
    """The sweep's cases in table order: strong (each N, each B, each P), then weak (each K, each B,
    each P); rank_counts is (None,) for the ordinary program.

    Raises UsageError when some K x B exceeds the largest 32-bit count.
    """
    cases = [Case("strong", n, b, ranks=p) for n in sizes for b in bucket_counts
             for p in rank_counts]
    for k in per_bucket:
        for b in bucket_counts:
            if k * b > LARGEST_INT:
                raise UsageError(f"--per-bucket {k} with B={b} asks for N = {k * b}, "
                                 f"above {LARGEST_INT}")
            cases += [Case("weak", k * b, b, per_bucket=k, ranks=p) for p in rank_counts]
    return cases


def plan_runs(cases, repeats):
    """Every (case, single_thread) repeats times, each repeat a full sweep, so drift spreads evenly."""
    return [(case, single) for _ in range(repeats) for case in cases for single in (False, True)]


def measure(cases, args, program, phases):
    """Runs the plan, shows each run on standard error, and fills the cases' runs."""
    plan = plan_runs(cases, args.repeats)
    envs = {single: run_environment(args.wait_policy, single) for single in (False, True)}
    started = time.monotonic()
    for index, (case, single) in enumerate(plan, 1):
        launcher = mpi_launcher(args.mpirun, case.ranks) if case.ranks is not None else ()
        run = run_once(program, case.n, case.buckets, envs[single], phases, launcher)
        (case.single if single else case.parallel).append(run)
        team = 1 if single else case.threads()
        mode = ("1 thread " if single else "B threads") if case.ranks is None else (
            f"{team} thread{'s' if team > 1 else ''} a rank")
        outcome = f"FAILED: {run.problem}" if run.problem else f"Total waktu {run.cpu:.3f} s"
        progress(f"[{index}/{len(plan)}] {time.monotonic() - started:6.1f} s  {case.label()} "
                 f"{mode}: wall {run.wall:.3f} s, {outcome}")


def progress(message):
    """Writes one progress line on standard error at once."""
    print(f"{TOOL}: {message}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- reporting

def numbers(values):
    """The values that are numbers (not NaN)."""
    return [v for v in values if not math.isnan(v)]


def put_spread(row, name, values):
    """Sets row[name], row[name_min] and row[name_max] to the median, minimum and maximum of the values.

    NaN values are left out; all three are NaN when none is left.
    """
    found = numbers(values)
    row[name] = statistics.median(found) if found else math.nan
    row[name + "_min"] = min(found) if found else math.nan
    row[name + "_max"] = max(found) if found else math.nan


def ratio(numerator, denominator):
    """numerator / denominator, NaN when the denominator is not positive or either is NaN."""
    return numerator / denominator if denominator > 0 else math.nan


def put_ratio(row, name, numerator, denominator, divisor=1):
    """Sets row[name] to the ratio of two medians in row, over divisor, with the extreme ratios beside.

    name_min is the smallest numerator over the largest denominator, name_max
    the other way round, so the range always holds the ratio of the medians.
    """
    row[name] = ratio(row[numerator], row[denominator]) / divisor
    row[name + "_min"] = ratio(row[numerator + "_min"], row[denominator + "_max"]) / divisor
    row[name + "_max"] = ratio(row[numerator + "_max"], row[denominator + "_min"]) / divisor


def amdahl(serial_fraction, threads):
    """Amdahl's speedup on the given threads of a run whose serial fraction is given."""
    return 1 / (serial_fraction + (1 - serial_fraction) / threads)


def parallel_wall(phases):
    """The wall time of the parallel region in one run: team start, bucket work and region end."""
    return sum(phases.wall(name) for name in PARALLEL_PARTS)


def idle_split(phases):
    """The team's processor time in the region outside its bucket work, as (start-up, waiting).

    The idle time is the region's processor time (team start, bucket work,
    region end) less the threads' own work. Some threads work while others are
    still being started, so the parts' intervals cannot separate start-up from
    waiting; the idle time is shared out in proportion to the threads' summed
    start delays and summed waits (wall times). That is an estimate, exact
    when both burn processor time at the same rate; with neither, it is all
    waiting.
    """
    idle = sum(phases.cpu(name) for name in PARALLEL_PARTS) - phases.thread_sum("work_cpu_s")
    start, wait = phases.thread_sum("start_wall_s"), phases.thread_sum("wait_wall_s")
    if not start + wait > 0:
        return 0.0 * idle, idle
    return idle * start / (start + wait), idle * wait / (start + wait)


def put_phases(row, case, part_names, cores):
    """Adds the phase-timed columns of one case to its row (NaN where no run reported them)."""
    par = [r for r in case.parallel if r.phases]
    one = [r for r in case.single if r.phases]
    threads = min(case.buckets, cores)
    row["team"] = max((r.phases.team for r in par), default=0)
    put_spread(row, "par_s", [parallel_wall(r.phases) for r in par])
    put_spread(row, "par_1t_s", [parallel_wall(r.phases) for r in one])
    put_ratio(row, "par_speedup", "par_1t_s", "par_s")
    put_ratio(row, "par_efficiency", "par_1t_s", "par_s", threads)
    put_spread(row, "serial_s", [r.wall - parallel_wall(r.phases) for r in par])
    put_spread(row, "serial_1t_s", [r.wall - parallel_wall(r.phases) for r in one])
    put_spread(row, "serial_fraction",
               [ratio(r.wall - parallel_wall(r.phases), r.wall) for r in one])
    row["amdahl_speedup"] = amdahl(row["serial_fraction"], threads)
    row["amdahl_speedup_min"] = amdahl(row["serial_fraction_max"], threads)
    row["amdahl_speedup_max"] = amdahl(row["serial_fraction_min"], threads)
    # Total waktu split by kind (see idle_split).
    split = [idle_split(r.phases) for r in par]
    put_spread(row, "setup_cpu_s", [sum(r.phases.cpu(p) for p in SETUP_PARTS) for r in par])
    put_spread(row, "work_cpu_s", [r.phases.thread_sum("work_cpu_s") for r in par])
    put_spread(row, "idle_cpu_s", [start + wait for start, wait in split])
    put_spread(row, "start_cpu_s", [start for start, _ in split])
    put_spread(row, "wait_cpu_s", [wait for _, wait in split])
    put_spread(row, "start_wall_s", [r.phases.thread_sum("start_wall_s") for r in par])
    put_spread(row, "wait_wall_s", [r.phases.thread_sum("wait_wall_s") for r in par])
    for name in part_names:
        put_spread(row, f"part_{name}_s", [r.phases.wall(name) for r in par])
        if name != EXIT_PART:
            put_spread(row, f"part_{name}_cpu_s", [r.phases.cpu(name) for r in par])
        put_spread(row, f"part_{name}_1t_s", [r.phases.wall(name) for r in one])


def part_names_of(cases):
    """The names of the parts that the runs reported, in run order, "exit" last; [] without phases."""
    names = []
    for case in cases:
        for run in case.parallel + case.single:
            for name, _, _ in (run.phases.parts if run.phases else []):
                if name not in names and name != EXIT_PART:
                    names.append(name)
    return names + [EXIT_PART] if names else []


def summarize(cases, cores, wait_policy, repeats, part_names):
    """One row per case, a dict of the CSV's columns in order (see tools/README.md).

    Medians come with their minimum and maximum; speedup = wall_1t_s / wall_s,
    efficiency = speedup / min(B, cores); with the parts the phase-timed runs
    reported (none: no such columns), the same for the parallel region, the
    serial fraction and Amdahl's prediction.
    """
    rows = []
    for case in cases:
        row = {"mode": case.mode, "n": case.n,
               "per_bucket": case.per_bucket if case.per_bucket is not None else "",
               "buckets": case.buckets}
        if case.ranks is not None:
            row.update({"ranks": case.ranks, "threads": case.threads()})
        row.update({"cores": cores, "wait_policy": wait_policy, "repeats": repeats})
        put_spread(row, "wall_s", [r.wall for r in case.parallel])
        put_spread(row, "cpu_s", [r.cpu for r in case.parallel])
        put_spread(row, "wall_1t_s", [r.wall for r in case.single])
        put_spread(row, "cpu_1t_s", [r.cpu for r in case.single])
        put_ratio(row, "speedup", "wall_1t_s", "wall_s")
        put_ratio(row, "efficiency", "wall_1t_s", "wall_s", min(case.buckets, cores))
        if part_names:
            put_phases(row, case, part_names, cores)
        failed = any(r.problem for r in case.parallel + case.single)
        row["check"] = "failed" if failed else "ok"
        rows.append(row)
    return rows


def failures(cases):
    """One line for the first problem of every case that had one."""
    lines = []
    for case in cases:
        for mode, runs in (("B threads", case.parallel), ("1 thread", case.single)):
            problems = [r.problem for r in runs if r.problem]
            if problems:
                lines.append(f"{case.label()} {mode}: {len(problems)} of "
                             f"{len(runs)} runs failed; first: {problems[0]}")
    return lines


# The spreads that the noise warning watches, with the words that name them.
NOISE_WATCHED = [("wall_s", "wall time, B threads"), ("wall_1t_s", "wall time, 1 thread"),
                 ("par_s", "parallel region, B threads"),
                 ("par_1t_s", "parallel region, 1 thread")]


def noise_warnings(rows, cases):
    """One line for every watched time of a case whose maximum exceeds NOISE_RATIO times its minimum."""
    lines = []
    for row, case in zip(rows, cases):
        for name, words in NOISE_WATCHED:
            low, high = row.get(name + "_min", math.nan), row.get(name + "_max", math.nan)
            if low > 0 and high > NOISE_RATIO * low:
                lines.append(f"{case.label()}: {words} ranges from {low:.6f} s to {high:.6f} s "
                             f"({high / low:.2f} x), more than {NOISE_RATIO} x: a noisy "
                             "machine; read this case with care or raise --repeats")
    return lines


def aligned(lines):
    """Rows of cells as right-aligned text columns."""
    widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
    return "\n".join("  ".join(cell.rjust(w) for cell, w in zip(line, widths)).rstrip()
                     for line in lines)


def format_table(rows):
    """The rows as an aligned text table, one line per case, times in seconds."""
    weak = any(r["mode"] == "weak" for r in rows)
    phases = any("par_s" in r for r in rows)
    columns = [("mode", "mode", "{}"), ("n", "N", "{}")]
    columns += [("per_bucket", "K", "{}")] if weak else []
    columns += [("buckets", "B", "{}")]
    if any("ranks" in r for r in rows):
        columns += [("ranks", "P", "{}"), ("threads", "T", "{}")]
    columns += [("wall_s", "wall_s", "{:.4f}"),
                ("cpu_s", "cpu_s", "{:.4f}"), ("wall_1t_s", "wall_1t_s", "{:.4f}"),
                ("cpu_1t_s", "cpu_1t_s", "{:.4f}"), ("speedup", "speedup", "{:.2f}"),
                ("efficiency", "efficiency", "{:.2f}")]
    if phases:
        columns += [("par_s", "par_s", "{:.4f}"), ("par_1t_s", "par_1t_s", "{:.4f}"),
                    ("par_speedup", "par_speedup", "{:.2f}"),
                    ("par_efficiency", "par_eff", "{:.2f}"),
                    ("serial_fraction", "serial_frac", "{:.3f}"),
                    ("amdahl_speedup", "amdahl", "{:.2f}")]
    columns += [("check", "check", "{}")]
    lines = [[title for _, title, _ in columns]]
    for r in rows:
        lines.append([fmt.format(r[key]) if r[key] != "" else "-" for key, _, fmt in columns])
    return aligned(lines)


# Short headings of the parts table.
PART_TITLES = {"startup": "startup", "randomarr": "randomarr", "first_listing": "list1",
               "allocation": "alloc", "limits": "limits", "distribution": "distrib",
               "offsets": "offsets", "team_start": "team_start", "bucket_work": "work",
               "region_end": "region_end", "second_listing": "list2",
               "timing_line": "timing", "release": "release", EXIT_PART: "exit"}


def format_parts_table(rows, names):
    """The median wall time of every named part, B threads, in milliseconds, one line per case."""
    header = ["mode", "N", "B"] + [PART_TITLES.get(n, n) for n in names] + ["sum", "wall"]
    lines = [header]
    for r in rows:
        parts = [r[f"part_{n}_s"] for n in names]
        lines.append([r["mode"], str(r["n"]), str(r["buckets"])]
                     + [f"{1e3 * p:.2f}" for p in parts]
                     + [f"{1e3 * sum(parts):.2f}", f"{1e3 * r['wall_s']:.2f}"])
    return aligned(lines)


# ---------------------------------------------------------------- provenance

def first_match(path, pattern):
    """The first group of the first line of a text file matching the pattern, or ""."""
    try:
        with open(path, errors="replace") as f:
            for line in f:
                match = re.match(pattern, line)
                if match:
                    return match.group(1).strip()
    except OSError:
        pass
    return ""


def output_of(command, cwd=None):
    """The standard output of a command, stripped, or "" when it cannot run or fails."""
    try:
        proc = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return ""
    return proc.stdout.strip() if proc.returncode == 0 else ""


def compiler_of(binary):
    """The compiler and version that built the binary, from its .comment section.

    A clang build's section holds the C runtime's GCC line as well, so clang's
    line wins when both are there.
    """
    comments = output_of(["readelf", "-p", ".comment", binary])
    if not comments:
        with open(binary, "rb") as f:
            comments = f.read().decode("latin-1")
    found = re.findall(r"((?:\w+ )?clang version [^\s\x00]+|GCC: \([^)]*\) [^\s\x00]+)", comments)
    clang = [c for c in found if "clang" in c]
    return (clang or found or ["unknown"])[0]


def openmp_runtime_of(binary, reported):
    """The OpenMP runtime: the one the phase-timed runs reported, else the library the binary needs."""
    if reported:
        return reported
    with open(binary, "rb") as f:
        data = f.read()
    for name in (b"libgomp.so", b"libomp.so", b"libiomp5.so"):
        if name in data:
            return name.decode().split(".")[0]
    return "unknown"


def source_commit(binary):
    """The git commit of the sources the binary was built from (its CMake cache names them).

    Falls back to the repository holding this tool; "+ changes" marks
    uncommitted changes to tracked files.
    """
    home = first_match(os.path.join(os.path.dirname(binary), "CMakeCache.txt"),
                       r"CMAKE_HOME_DIRECTORY:INTERNAL=(.*)")
    root = home or os.path.dirname(os.path.abspath(__file__))
    commit = output_of(["git", "rev-parse", "--short=12", "HEAD"], cwd=root)
    if not commit:
        # No git on this machine (a fresh one whose clone came from elsewhere):
        # read HEAD from the repository itself; whether it has changes is then
        # not known.
        return head_commit_from_files(root) or "unknown"
    dirty = output_of(["git", "status", "--porcelain", "--untracked-files=no"], cwd=root)
    return commit + (" + changes" if dirty else "")


def head_commit_from_files(directory):
    """HEAD's commit, 12 hex digits, read from the .git folder at or above directory, or None."""
    directory = os.path.abspath(directory)
    while True:
        git_dir = os.path.join(directory, ".git")
        if os.path.isdir(git_dir):
            break
        parent = os.path.dirname(directory)
        if parent == directory:
            return None
        directory = parent
    try:
        with open(os.path.join(git_dir, "HEAD")) as f:
            head = f.read().strip()
        if head.startswith("ref: "):
            ref = head[len("ref: "):]
            ref_path = os.path.join(git_dir, ref)
            if os.path.exists(ref_path):
                with open(ref_path) as f:
                    head = f.read().strip()
            else:
                with open(os.path.join(git_dir, "packed-refs")) as f:
                    head = next((line.split()[0] for line in f
                                 if line.rstrip().endswith(" " + ref)), "")
    except OSError:
        return None
    return head[:12] if re.fullmatch(r"[0-9a-f]{40}", head) else None


def provenance(args, program, measured, cases):
    """What the results depend on: the machine, the build, the settings and the date, as text."""
    mem_kb = first_match("/proc/meminfo", r"MemTotal:\s*(\d+)")
    reported = next((r.phases.runtime for c in cases for r in c.parallel + c.single
                     if r.phases and r.phases.runtime), "")
    build_type = first_match(os.path.join(os.path.dirname(measured), "CMakeCache.txt"),
                             r"CMAKE_BUILD_TYPE:\w+=(.*)")
    modes = sorted({c.mode for c in cases}, key=["strong", "weak"].index)
    return {
        "cpu": first_match("/proc/cpuinfo", r"model name\s*:(.*)") or platform.processor()
        or "unknown",
        "cores": f"{os.cpu_count()} cores online" + (f", {args.cores} assumed"
                                                        if args.cores != os.cpu_count() else ""),
        "memory": f"{int(mem_kb) / 2**20:.1f} GiB" if mem_kb else "unknown",
        "kernel": f"{platform.system()} {platform.release()} {platform.machine()}",
        "compiler": compiler_of(measured) + (f", {build_type}" if build_type else ""),
        "openmp_runtime": openmp_runtime_of(measured, reported),
        "wait_policy": f"OMP_WAIT_POLICY={args.wait_policy}",
        "commit": source_commit(measured),
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "mode": ", ".join(modes),
        "program": program,
        "measured": measured + (" (phase-timed)" if measured != program else ""),
        "repeats": str(args.repeats),
    }


# ---------------------------------------------------------------- writing

def csv_cell(value):
    """A CSV cell: floats with nine significant digits, NaN empty, the rest as they are."""
    if isinstance(value, float):
        return "" if math.isnan(value) else f"{value:.9g}"
    return value


def write_csv(rows, facts, path):
    """Writes the provenance as '# key: value' lines, then a header line and the rows."""
    with open(path, "w", newline="") as f:
        for key, value in facts.items():
            f.write(f"# {key}: {value}\n")
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        for row in rows:
            writer.writerow({k: csv_cell(v) for k, v in row.items()})


def json_value(value):
    """A row's value for JSON: NaN as null, an empty per_bucket as null."""
    if isinstance(value, float) and math.isnan(value) or value == "":
        return None
    return value


def write_json(rows, facts, path):
    """Writes {"provenance": facts, "columns": [...], "rows": [{column: value}]} to path."""
    document = {"provenance": facts, "columns": list(rows[0]),
                "rows": [{k: json_value(v) for k, v in row.items()} for row in rows]}
    with open(path, "w") as f:
        json.dump(document, f, indent=1)
        f.write("\n")


# ---------------------------------------------------------------- outline

def check_options(args):
    """Finds every usage error before anything runs; returns the program, the phases build, gnuplot.

    With the MPI program it also finds mpirun and fills in args.ranks.
    """
    program = require_executable(args.program, "program", "build it with "
                                 "'cmake -S . -B build && cmake --build build' or pass --program")
    if is_mpi_program(program):
        if args.phases is not None:
            raise UsageError(f"--phases cannot time {MPI_NAME}: the phase-timed build has no "
                             "MPI version")
        args.mpirun = require_executable(args.mpirun, "mpirun", "install Debian's openmpi-bin "
                                         "or pass --mpirun")
        args.ranks = args.ranks or DEFAULT_RANKS
    elif args.ranks is not None:
        raise UsageError(f"--ranks needs the MPI program {MPI_NAME} (-DVT_MPI=ON) as --program")
    phases = phases_program(args, program)
    gnuplot = None
    if not args.no_plots:
        gnuplot = require_executable(args.gnuplot, "gnuplot", "install Debian's gnuplot-nox, "
                                     "pass --gnuplot or --no-plots")
        require_writable_directory(args.plots + "-time.png", "plots")
    require_writable_directory(args.csv, "CSV file")
    require_writable_directory(args.json, "JSON file")
    return program, phases, gnuplot


def main(argv=None):
    """Checks the options, measures, reports; returns the exit status."""
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        program, phases, gnuplot = check_options(args)
        cases = make_cases(args.sizes, args.per_bucket, args.buckets,
                           args.ranks if args.ranks is not None else (None,))
    except UsageError as error:
        print(f"{TOOL}: {error}", file=sys.stderr)
        return 2
    measured = phases or program
    progress(f"{measured}{' (phase-timed)' if phases else ''}, {len(cases)} cases, "
             f"B in {args.buckets}, "
             + (f"P in {args.ranks}, " if args.ranks is not None else "")
             + f"{args.repeats} repeats, "
             f"OMP_WAIT_POLICY={args.wait_policy}, {args.cores} cores")
    measure(cases, args, measured, phases is not None)
    part_names = part_names_of(cases)
    rows = summarize(cases, args.cores, args.wait_policy, args.repeats, part_names)
    facts = provenance(args, program, measured, cases)
    print(f"OMP_WAIT_POLICY={args.wait_policy}, cores={args.cores}, repeats={args.repeats}, "
          f"{facts['cpu']}, {facts['compiler']}, {facts['openmp_runtime']}, "
          f"commit {facts['commit']}, {facts['date']}")
    print(format_table(rows))
    if part_names:
        print("\nparts, B threads: median wall time in ms")
        print(format_parts_table(rows, part_names), flush=True)
    sys.stdout.flush()
    write_csv(rows, facts, args.csv)
    write_json(rows, facts, args.json)
    status = 0
    for line in noise_warnings(rows, cases):
        print(f"{TOOL}: warning: {line}", file=sys.stderr)
    written = [args.csv, args.json]
    if gnuplot is not None:
        try:
            written += scaling_plots.draw_plots(args.csv, args.plots, gnuplot)
        except scaling_plots.PlotFailed as error:
            print(f"{TOOL}: {error}", file=sys.stderr)
            status = 1
    for line in failures(cases):
        print(f"{TOOL}: check failed: {line}", file=sys.stderr)
        status = 1
    progress(f"wrote {', '.join(written)}" if status == 0 else "done, with failures")
    return status


if __name__ == "__main__":
    sys.exit(main())
