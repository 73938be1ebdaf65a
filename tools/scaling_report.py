#!/usr/bin/env python3
"""Scaling report for vornikel_tasphrine: separates the work from the parallelism.

For every size N and bucket count B the built program runs several times as it
is (B threads requested) and as many times with OMP_THREAD_LIMIT=1 (the same B
buckets sorted by one thread). The ratio of the two median wall times is the
parallel speedup for the same work. Every listing the program prints is checked
(line 1 a permutation of 1..N, line 2 exactly 1..N) while it is read back from a
temporary file, a chunk at a time.

Writes a table on standard output, a CSV file and a PNG plot drawn by gnuplot.
Exit status: 0 when every check passed, 1 when a run or a check failed or the
plot could not be drawn, 2 for a usage error (bad option, program or gnuplot
missing or not executable).
"""

import argparse
import csv
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

TOOL = "scaling_report"
DEFAULT_SIZES = [320000]
DEFAULT_REPEATS = 5
DEFAULT_WAIT_POLICY = "passive"
WAIT_POLICIES = ("passive", "active")
CHUNK_BYTES = 1 << 16
# "-2147483648" is the longest item a 32-bit listing can hold.
LONGEST_ITEM_BYTES = 11
# The timing line, "%f" of the seconds with its six decimals (tests/output_format.h
# holds the same format for the C++ tests).
TIMING_RE = re.compile(rb"Total waktu (\d+\.\d{6})")
# The longest tail the program can print after line 2: "Total waktu" and a %f.
TIMING_TAIL_BYTES = 64
CSV_FIELDS = ["n", "buckets", "cores", "wait_policy", "repeats", "wall_s", "cpu_s",
              "wall_1t_s", "cpu_1t_s", "speedup", "efficiency", "check"]


class UsageError(Exception):
    """A problem with the command line or the programs it names; exit status 2."""


class CheckFailed(Exception):
    """A run whose exit status or printed output is not what the program promises."""


@dataclass
class Run:
    """One finished run of the program: its wall time, its Total waktu, any problem."""
    wall: float
    cpu: float = math.nan
    problem: str = ""


@dataclass
class Case:
    """All runs for one (N, B): as is and limited to one thread."""
    n: int
    buckets: int
    parallel: list = field(default_factory=list)
    single: list = field(default_factory=list)


# ---------------------------------------------------------------- options

def positive_int_list(text):
    """Parses "1,2,4" into a sorted list of distinct integers >= 1, or raises for argparse."""
    try:
        values = sorted({int(part) for part in text.split(",")})
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected comma-separated integers, got '{text}'")
    if not values or values[0] < 1 or values[-1] > 2**31 - 1:
        raise argparse.ArgumentTypeError(f"every value must lie in 1..2147483647, got '{text}'")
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


def parse_args(argv):
    """Reads the options; argparse exits with status 2 on any it cannot use."""
    parser = argparse.ArgumentParser(
        prog=TOOL,
        description="Run vornikel_tasphrine over bucket counts and sizes, with B threads "
                    "and with one thread, and report wall time, processor time, speedup "
                    "and efficiency as a table, a CSV file and a PNG plot.")
    parser.add_argument("--program", default=default_program(),
                        help="the built program (default: %(default)s)")
    parser.add_argument("--sizes", type=positive_int_list, default=DEFAULT_SIZES,
                        help="element counts N, comma-separated (default: %s)"
                             % ",".join(map(str, DEFAULT_SIZES)))
    parser.add_argument("--buckets", type=positive_int_list, default=None,
                        help="bucket counts B, comma-separated "
                             "(default: 1,2,4,... below 2*cores, then 2*cores)")
    parser.add_argument("--repeats", type=positive_int, default=DEFAULT_REPEATS,
                        help="runs of each case in each mode (default: %(default)s)")
    parser.add_argument("--wait-policy", type=str.lower, choices=WAIT_POLICIES,
                        default=DEFAULT_WAIT_POLICY,
                        help="OMP_WAIT_POLICY given to every run (default: %(default)s)")
    parser.add_argument("--cores", type=positive_int, default=os.cpu_count() or 1,
                        help="cores assumed for the efficiency and the default bucket "
                             "counts (default: os.cpu_count() = %(default)s)")
    parser.add_argument("--csv", default="scaling.csv",
                        help="CSV file to write (default: %(default)s)")
    parser.add_argument("--plot", default="scaling.png",
                        help="PNG file to write (default: %(default)s)")
    parser.add_argument("--gnuplot", default="gnuplot",
                        help="gnuplot command that draws the plot (default: %(default)s)")
    args = parser.parse_args(argv)
    if args.buckets is None:
        args.buckets = default_bucket_counts(args.cores)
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


def run_environment(wait_policy, single_thread):
    """The caller's environment without its OpenMP team settings, plus the ones this run is given."""
    env = {k: v for k, v in os.environ.items()
           if k in TOOL_VARIABLES or not k.startswith(("OMP_", "GOMP_"))}
    env["OMP_WAIT_POLICY"] = wait_policy
    if single_thread:
        env["OMP_THREAD_LIMIT"] = "1"
    return env


def run_once(program, n, buckets, env):
    """Runs the program once with its output in a temporary file and returns the checked Run."""
    with tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        proc = subprocess.run([program, str(buckets)], input=f"{n}\n".encode(), stdout=out,
                              stderr=subprocess.PIPE, env=env)
        wall = time.perf_counter() - start
        if proc.returncode != 0:
            message = proc.stderr.decode(errors="replace").strip()[:300]
            return Run(wall, problem=f"exit status {proc.returncode}: {message}")
        out.seek(0)
        try:
            return Run(wall, cpu=verify_output(out, n))
        except CheckFailed as failure:
            return Run(wall, problem=str(failure))


def plan_runs(sizes, bucket_counts, repeats):
    """Every (N, B, single_thread) repeats times, each repeat a full sweep, so drift spreads evenly."""
    return [(n, b, single) for _ in range(repeats) for n in sizes for b in bucket_counts
            for single in (False, True)]


def measure(args, program):
    """Runs the plan, shows each run on standard error, and returns the cases in table order."""
    cases = {(n, b): Case(n, b) for n in args.sizes for b in args.buckets}
    plan = plan_runs(args.sizes, args.buckets, args.repeats)
    envs = {single: run_environment(args.wait_policy, single) for single in (False, True)}
    started = time.perf_counter()
    for index, (n, b, single) in enumerate(plan, 1):
        run = run_once(program, n, b, envs[single])
        case = cases[(n, b)]
        (case.single if single else case.parallel).append(run)
        mode = "1 thread " if single else "B threads"
        outcome = f"FAILED: {run.problem}" if run.problem else f"Total waktu {run.cpu:.3f} s"
        progress(f"[{index}/{len(plan)}] {time.perf_counter() - started:6.1f} s  N={n} B={b} "
                 f"{mode}: wall {run.wall:.3f} s, {outcome}")
    return list(cases.values())


def progress(message):
    """Writes one progress line on standard error at once."""
    print(f"{TOOL}: {message}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- reporting

def median_or_nan(values):
    """The median of the values that are numbers, or NaN when there are none."""
    numbers = [v for v in values if not math.isnan(v)]
    return statistics.median(numbers) if numbers else math.nan


def summarize(cases, cores, wait_policy, repeats):
    """One row per case: medians, speedup = wall_1t / wall, efficiency = speedup / min(B, cores)."""
    rows = []
    for case in cases:
        wall = median_or_nan([r.wall for r in case.parallel])
        wall_1t = median_or_nan([r.wall for r in case.single])
        speedup = wall_1t / wall if wall > 0 else math.nan
        failed = any(r.problem for r in case.parallel + case.single)
        rows.append({
            "n": case.n, "buckets": case.buckets, "cores": cores, "wait_policy": wait_policy,
            "repeats": repeats, "wall_s": wall,
            "cpu_s": median_or_nan([r.cpu for r in case.parallel]),
            "wall_1t_s": wall_1t, "cpu_1t_s": median_or_nan([r.cpu for r in case.single]),
            "speedup": speedup, "efficiency": speedup / min(case.buckets, cores),
            "check": "failed" if failed else "ok",
        })
    return rows


def failures(cases):
    """One line for the first problem of every case that had one."""
    lines = []
    for case in cases:
        for mode, runs in (("B threads", case.parallel), ("1 thread", case.single)):
            problems = [r.problem for r in runs if r.problem]
            if problems:
                lines.append(f"N={case.n} B={case.buckets} {mode}: {len(problems)} of "
                             f"{len(runs)} runs failed; first: {problems[0]}")
    return lines


def format_table(rows):
    """The rows as an aligned text table, one line per case, times in seconds."""
    header = ["N", "B", "wall_s", "cpu_s", "wall_1t_s", "cpu_1t_s", "speedup", "efficiency",
              "check"]
    lines = [header]
    for r in rows:
        lines.append([str(r["n"]), str(r["buckets"]), f"{r['wall_s']:.4f}", f"{r['cpu_s']:.4f}",
                      f"{r['wall_1t_s']:.4f}", f"{r['cpu_1t_s']:.4f}", f"{r['speedup']:.2f}",
                      f"{r['efficiency']:.2f}", r["check"]])
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    return "\n".join("  ".join(cell.rjust(w) for cell, w in zip(line, widths)).rstrip()
                     for line in lines)


def csv_cell(value):
    """A CSV cell: floats with nine significant digits, the rest as they are."""
    return f"{value:.9g}" if isinstance(value, float) else value


def write_csv(rows, path):
    """Writes the rows to path with a header line of CSV_FIELDS."""
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=CSV_FIELDS)
        writer.writeheader()
        for row in rows:
            writer.writerow({k: csv_cell(v) for k, v in row.items()})


def gnuplot_panel(rows, n, cores):
    """The gnuplot commands of one size's panel: three measured curves and two scaled models."""
    mine = [r for r in rows if r["n"] == n]
    block = f"$n{n}"
    data = "\n".join(f"{r['buckets']} {r['wall_s']:.9g} {r['cpu_s']:.9g} {r['wall_1t_s']:.9g}"
                     for r in mine)
    at_one = next((r for r in mine if r["buckets"] == 1), None)
    xtics = ", ".join(f'"{r["buckets"]}" {r["buckets"]}' for r in mine)
    low, high = min(r["buckets"] for r in mine), max(r["buckets"] for r in mine)
    lines = [f"{block} << EOD", data, "EOD",
             f'set title "N = {n}"', f"set xtics ({xtics})",
             f"set xrange [{low / 1.15:.9g}:{high * 1.15:.9g}]", "unset arrow", "unset label"]
    if low <= cores <= high:
        lines += [f"set arrow from {cores}, graph 0 to {cores}, graph 1 nohead dt 3 lc rgb 'gray40'",
                  f"set label '{cores} cores' at {cores}, graph 0.95 right offset -0.5, 0 "
                  "tc rgb 'gray40'"]
    plots = [f"{block} using 1:2 with linespoints pt 7 lw 2 lc rgb '#1f77b4' "
             "title 'wall time, B threads'",
             f"{block} using 1:4 with linespoints pt 5 lw 2 lc rgb '#ff7f0e' "
             "title 'wall time, 1 thread (OMP\\_THREAD\\_LIMIT=1)'",
             f"{block} using 1:3 with linespoints pt 9 lw 2 lc rgb '#2ca02c' "
             "title 'Total waktu (processor time), B threads'"]
    if at_one is not None and at_one["wall_s"] > 0:
        plots += [f"{at_one['wall_s']:.9g} / x**2 with lines dt 2 lw 1.5 lc rgb '#1f77b4' "
                  "title 'model (N/B)^2/4, scaled to wall time at B=1'",
                  f"{at_one['wall_1t_s']:.9g} / x with lines dt 2 lw 1.5 lc rgb '#ff7f0e' "
                  "title 'model B (N/B)^2/4, scaled to 1-thread wall time at B=1'"]
    lines.append("plot " + ", \\\n     ".join(plots))
    return lines


def gnuplot_script(rows, cores, wait_policy, png_path):
    """A complete gnuplot script drawing one log-log panel per size into png_path."""
    sizes = sorted({r["n"] for r in rows})
    height = 520 * len(sizes)
    lines = [f"set terminal pngcairo size 900,{height} font 'Sans,10'",
             f"set output '{png_path}'",
             f"set multiplot layout {len(sizes)},1 title "
             f"'vornikel\\_tasphrine scaling, OMP\\_WAIT\\_POLICY={wait_policy}, {cores} cores'",
             "set logscale xy", "set grid xtics ytics mytics",
             "set xlabel 'bucket count B (= threads requested)'",
             "set ylabel 'seconds (median)'", "set key left bottom box opaque",
             "set samples 200", "set format y '%g'"]
    for n in sizes:
        lines += gnuplot_panel(rows, n, cores)
    lines += ["unset multiplot", "set output"]
    return "\n".join(lines) + "\n"


def draw_plot(gnuplot, script):
    """Runs gnuplot on the script, or raises CheckFailed with what gnuplot said."""
    proc = subprocess.run([gnuplot], input=script.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    if proc.returncode != 0:
        said = proc.stderr.decode(errors="replace").strip()[-500:]
        raise CheckFailed(f"gnuplot failed (exit status {proc.returncode}): {said}")


# ---------------------------------------------------------------- outline

def main(argv=None):
    """Checks the options, measures, reports; returns the exit status."""
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        program = require_executable(args.program, "program", "build it with "
                                     "'cmake -S . -B build && cmake --build build' or pass --program")
        gnuplot = require_executable(args.gnuplot, "gnuplot", "install Debian's gnuplot-nox "
                                     "or pass --gnuplot")
        require_writable_directory(args.csv, "CSV file")
        require_writable_directory(args.plot, "plot")
    except UsageError as error:
        print(f"{TOOL}: {error}", file=sys.stderr)
        return 2
    progress(f"{program}, N in {args.sizes}, B in {args.buckets}, {args.repeats} repeats, "
             f"OMP_WAIT_POLICY={args.wait_policy}, {args.cores} cores")
    cases = measure(args, program)
    rows = summarize(cases, args.cores, args.wait_policy, args.repeats)
    print(f"OMP_WAIT_POLICY={args.wait_policy}, cores={args.cores}, repeats={args.repeats}")
    print(format_table(rows), flush=True)
    write_csv(rows, args.csv)
    status = 0
    try:
        draw_plot(gnuplot, gnuplot_script(rows, args.cores, args.wait_policy, args.plot))
    except CheckFailed as error:
        print(f"{TOOL}: {error}", file=sys.stderr)
        status = 1
    for line in failures(cases):
        print(f"{TOOL}: check failed: {line}", file=sys.stderr)
        status = 1
    progress(f"wrote {args.csv} and {args.plot}" if status == 0 else "done, with failures")
    return status


if __name__ == "__main__":
    sys.exit(main())
