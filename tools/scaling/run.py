"""Running the program: the cases of a sweep, one checked run, the phase line it writes.

A run's standard output goes to a temporary file and is checked from there a
chunk at a time (line 1 a permutation of 1..N, line 2 exactly 1..N, then the
timing line alone), so checking never blocks the program on a pipe and the
listings are never held whole in memory.
"""

import json
import math
import os
import re
import subprocess
import tempfile
import time
from dataclasses import dataclass, field

from . import outputs, text

PHASES_NAME = "vornikel_tasphrine_phases"
# The MPI build: given it, the sweep runs each case on several rank counts,
# each run under mpirun; the phase-timed build has no MPI version.
MPI_NAME = "vornikel_tasphrine_mpi"
LARGEST_INT = 2**31 - 1
CHUNK_BYTES = 1 << 16
# "-2147483648" is the longest item a 32-bit listing can hold.
LONGEST_ITEM_BYTES = 11
# The timing line, "%f" of the seconds with its six decimals.
TIMING_RE = re.compile(rb"Total waktu (\d+\.\d{6})")
# The longest tail the program can print after line 2: "Total waktu" and a %f.
TIMING_TAIL_BYTES = 64
# The most of a failing run's standard error that a message quotes.
QUOTED_STDERR_CHARS = 300
# The end of a run's standard error that is kept, for its last line (the
# phase line, about 1 KiB): the rest is read and dropped, so the memory a
# run costs does not grow with what the program writes there.
STDERR_TAIL_BYTES = 1 << 20
# The part that the launcher measures itself: from the program's last mark to
# the process's end as waitpid sees it.
EXIT_PART = "exit"
# The parallel region is the parts from its request to the calling thread's
# return, and the sort's set-up the parts before it that "Total waktu"
# counts; both are named by their first and last part, the rest of the order
# comes from the phase line.
REGION_SPAN = ("team_start", "region_end")
SETUP_SPAN = ("allocation", "offsets")
# OpenMP variables that load tools (a race checker, a profiler) rather than
# shape the team; they pass through to the program.
TOOL_VARIABLES = ("OMP_TOOL", "OMP_TOOL_LIBRARIES", "OMP_TOOL_VERBOSE_INIT")
LAUNCH_VARIABLE = "VT_PHASES_LAUNCH_NS"


class CheckFailed(Exception):
    """A run whose exit status or printed output is not what the program promises."""


@dataclass
class Phases:
    """The phase-timed build's account of one run: parts in run order, exit last, and its threads."""
    names: list
    wall: dict           # part name -> wall seconds
    cpu: dict            # part name -> processor seconds, NaN when unknown
    threads: dict        # "work_cpu_s" -> {"min": .., "max": .., "sum": ..}, and so on
    team: int
    runtime: str
    record: dict = field(default=None, repr=False)  # the whole line, for its threads' marks

    def span(self, first, last):
        """The names from first through last in run order ([] when either is missing)."""
        if first not in self.names or last not in self.names:
            return []
        return self.names[self.names.index(first):self.names.index(last) + 1]

    def wall_of(self, names):
        """The summed wall time of the named parts."""
        return sum(self.wall[n] for n in names)

    def cpu_of(self, names):
        """The summed processor time of the named parts (NaN when one is unknown)."""
        return sum(self.cpu[n] for n in names)

    def thread_sum(self, key):
        """The sum over the team's threads of one per-thread time, or NaN when absent."""
        return number_or_nan((self.threads.get(key) or {}).get("sum"))


@dataclass
class Run:
    """One finished run: its wall time, its Total waktu, its phases, any problem."""
    wall: float
    cpu: float = math.nan
    phases: Phases = None
    problem: str = ""


@dataclass
class Case:
    """One point of a sweep and its runs: with B threads (parallel) and with one (single).

    mode is "strong" (N fixed) or "weak" (N = per_bucket x B); ranks is the
    MPI rank count, None for the ordinary program. In a comparison, parallel
    holds the first program's runs and single the second's.
    """
    mode: str
    n: int
    buckets: int
    per_bucket: int = None
    ranks: int = None
    parallel: list = field(default_factory=list)
    single: list = field(default_factory=list)

    def label(self):
        """How warnings and failures name the case."""
        return case_label(self.mode, self.n, self.buckets, self.per_bucket, self.ranks)

    def threads(self):
        """The team the largest rank's block requests: B, or ceil(B / P) with P ranks."""
        return self.buckets if self.ranks is None else -(-self.buckets // self.ranks)


def case_label(mode, n, buckets, per_bucket=None, ranks=None):
    """A case named for people: 'strong N=1000 B=4', 'weak K=10 N=40 B=4 P=2'."""
    size = f"K={per_bucket} N={n}" if mode == "weak" else f"N={n}"
    shown_ranks = f" P={ranks}" if ranks is not None else ""
    return f"{mode} {size} B={buckets}{shown_ranks}"


def number_or_nan(value):
    """The value as a float when it is a JSON number, else NaN."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return float(value)
    return math.nan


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
            raise CheckFailed(f"the line's last item '{text.from_bytes(carry[:20])}' "
                              "is not followed by a space")
        for index, part in enumerate(parts, count + 1):
            if not part.isdigit() or part.startswith(b"0"):
                raise CheckFailed(f"item {index} is '{text.from_bytes(part[:20])}', "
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
        raise CheckFailed(f"line 3 is '{text.from_bytes(tail[:TIMING_TAIL_BYTES])}', "
                          "not 'Total waktu <seconds>' alone")
    return float(match.group(1))


# ---------------------------------------------------------------- running

def is_mpi_program(program):
    """Whether program is the MPI build, by its name."""
    return os.path.basename(program) == MPI_NAME


def mpi_launcher(mpirun, ranks):
    """The words that start the MPI program on `ranks` ranks of this machine.

    -q leaves out mpirun's notices; --oversubscribe allows more ranks than
    cores; --bind-to none lets each rank's team use every core.
    """
    return [mpirun, "-q", "-np", str(ranks), "--oversubscribe", "--bind-to", "none"]


def run_environment(wait_policy, single_thread):
    """The caller's environment without its OpenMP team settings, plus the ones this run is given."""
    env = {k: v for k, v in os.environ.items()
           if k in TOOL_VARIABLES or (not k.startswith(("OMP_", "GOMP_")) and k != LAUNCH_VARIABLE)}
    if wait_policy != "unset":
        env["OMP_WAIT_POLICY"] = wait_policy
    if os.geteuid() == 0:
        # mpirun refuses to start as root without both; the ordinary program
        # ignores them.
        env.setdefault("OMPI_ALLOW_RUN_AS_ROOT", "1")
        env.setdefault("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1")
    if single_thread:
        env["OMP_THREAD_LIMIT"] = "1"
    return env


def parse_phases(stderr, end_ns):
    """Reads the phase-timed build's JSON line, the last of stderr, for a run that ended at end_ns.

    The parts' names and order are the line's; the launcher's own "exit" part
    (end_ns less the line's end_ns) follows them. Raises CheckFailed when the
    line is missing or lacks what the report reads; unknown keys are ignored.
    """
    last = stderr.rstrip(b"\n").rsplit(b"\n", 1)[-1]
    try:
        record = json.loads(last)
    except ValueError:
        raise CheckFailed(f"the last line of standard error is '{text.from_bytes(last[:200])}', "
                          "not the phases JSON line")
    if not isinstance(record, dict) or record.get("vt_phases") != 1:
        raise CheckFailed("the last line of standard error is not a vt_phases 1 record")
    parts = record.get("parts")
    if not isinstance(parts, list) or not isinstance(record.get("end_ns"), int):
        raise CheckFailed("the phases line lacks its parts or its end_ns")
    names, wall, cpu = [], {}, {}
    for part in parts:
        name = part.get("name") if isinstance(part, dict) else None
        seconds = number_or_nan(part.get("wall_s")) if isinstance(part, dict) else math.nan
        if not isinstance(name, str) or name in wall or math.isnan(seconds) or seconds < 0:
            raise CheckFailed("the phases line has a part without a name or a wall time: "
                              + text.escaped(str(part)[:200]))
        names.append(name)
        wall[name], cpu[name] = seconds, number_or_nan(part.get("cpu_s"))
    exit_wall = (end_ns - record["end_ns"]) / 1e9
    if exit_wall < 0:
        raise CheckFailed(f"the phases line's end_ns lies {-exit_wall:.6f} s after the "
                          "process ended")
    names.append(EXIT_PART)
    wall[EXIT_PART], cpu[EXIT_PART] = exit_wall, math.nan
    threads = record.get("threads") if isinstance(record.get("threads"), dict) else {}
    team = record.get("team") if isinstance(record.get("team"), int) else 0
    return Phases(names, wall, cpu, threads, team, text.escaped(str(record.get("runtime", ""))),
                  record)


def read_stderr(stream):
    """Reads a child's standard error to its end, holding only its head and its tail.

    Returns (the first QUOTED_STDERR_CHARS bytes, the last STDERR_TAIL_BYTES),
    so a program that writes gigabytes there costs no more memory than that.
    """
    head, tail = b"", bytearray()
    while True:
        chunk = stream.read1(STDERR_TAIL_BYTES)
        if not chunk:
            return head, bytes(tail[-STDERR_TAIL_BYTES:])
        if len(head) < QUOTED_STDERR_CHARS:
            head += chunk[:QUOTED_STDERR_CHARS - len(head)]
        tail += chunk
        if len(tail) > 2 * STDERR_TAIL_BYTES:  # trimmed now and then: linear in what is read
            del tail[:-STDERR_TAIL_BYTES]


def run_once(program, n, buckets, env, phases, launcher=()):
    """Runs the program once with its output in a temporary file and returns the checked Run.

    The wall time runs from just before the spawn to just after the wait, on
    CLOCK_MONOTONIC; with phases the spawn time goes to the program in
    VT_PHASES_LAUNCH_NS, so that its first part starts where the wall time does.
    launcher (mpirun and its options) goes before the program's own words.
    The child runs in a process group of its own; when anything (a signal's
    Interrupted, Ctrl-C) ends the wait, that group is killed before this
    returns, so no run outlives the report.
    """
    with tempfile.TemporaryFile() as out:
        env = dict(env)
        launch_ns = time.monotonic_ns()
        if phases:
            env[LAUNCH_VARIABLE] = str(launch_ns)
        proc = subprocess.Popen([*launcher, program, str(buckets)], stdin=subprocess.PIPE,
                                stdout=out, stderr=subprocess.PIPE, env=env, process_group=0)
        try:
            try:
                proc.stdin.write(f"{n}\n".encode())
                proc.stdin.close()
            except BrokenPipeError:  # it ended without reading: its status says why
                pass
            head, stderr = read_stderr(proc.stderr)
            proc.wait()
        except BaseException:
            outputs.end_process_group(proc)
            raise
        finally:
            proc.stderr.close()
        end_ns = time.monotonic_ns()
        wall = (end_ns - launch_ns) / 1e9
        if proc.returncode != 0:
            message = text.from_bytes(head.strip())
            return Run(wall, problem=f"exit status {proc.returncode}: {message}")
        out.seek(0)
        try:
            cpu = verify_output(out, n)
            return Run(wall, cpu, parse_phases(stderr, end_ns) if phases else None)
        except CheckFailed as failure:
            return Run(wall, problem=str(failure))


def make_cases(sizes, per_bucket, bucket_counts, rank_counts=(None,)):
    """The sweep's cases in table order: strong (each N, B, P), then weak (each K, B, P).

    rank_counts is (None,) for the ordinary program. Raises ValueError when
    some K x B exceeds the largest 32-bit count.
    """
    cases = [Case("strong", n, b, ranks=p) for n in sizes for b in bucket_counts
             for p in rank_counts]
    for k in per_bucket:
        for b in bucket_counts:
            if k * b > LARGEST_INT:
                raise ValueError(f"--per-bucket {k} with B={b} asks for N = {k * b}, "
                                 f"above {LARGEST_INT}")
            cases += [Case("weak", k * b, b, per_bucket=k, ranks=p) for p in rank_counts]
    return cases


def plan_runs(cases, repeats):
    """(case, second) pairs: every case in both of its modes, repeats full sweeps.

    Each sweep of the cases is one repeat, so slow drift of a shared machine
    spreads over every case; the two modes of a case alternate which goes
    first, so neither always runs on the heels of the other.
    """
    plan = []
    for repeat in range(repeats):
        for case in cases:
            order = (False, True) if repeat % 2 == 0 else (True, False)
            plan += [(case, second) for second in order]
    return plan


def part_names_of(cases):
    """The part names the runs reported, in run order, "exit" last; [] without phases."""
    names = []
    for case in cases:
        for run in case.parallel + case.single:
            for name in (run.phases.names if run.phases else []):
                if name not in names:
                    names.append(name)
    if EXIT_PART in names:
        names.remove(EXIT_PART)
        names.append(EXIT_PART)
    return names
