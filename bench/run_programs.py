#!/usr/bin/python3
r"""Runs variants of the program side by side and compares each with the first.

Each round runs every program once on the same input, in an order that
rotates from round to round, so that the machine's noise falls on all of them
alike. Reports, per program, the median of the "Total waktu" the program
printed and of the wall time of the whole run, and for each the ratio of its
median to the first program's with the statistics of the scaling report's
--compare (tools/scaling/stats.py): the 95 % bootstrap interval of the ratio,
the Mann-Whitney p and the verdict (faster, slower or no change).

  bench/run_programs.py --threads 1 --count 20000 --rounds 21 \
      build/vornikel_tasphrine build/bench/vornikel_tasphrine_floor

Environment variables given with --env NAME=VALUE apply to every program; a
program written NAME=VALUE[,NAME=VALUE...]:PATH runs with those set as well,
so that one program under several environments runs side by side (a path
that names an existing file is always a path, '=' and ':' in it or not):

  bench/run_programs.py --threads 15 --count 300000 build/vornikel_tasphrine \
      OMP_WAIT_POLICY=active:build/vornikel_tasphrine \
      OMP_WAIT_POLICY=passive:build/vornikel_tasphrine

With --discard the output goes to /dev/null and the timing line is not read
(for wall-time comparisons of the listings).

With --phases the programs are phase-timed builds (vornikel_tasphrine_phases):
the JSON line each ends its standard error with is read as well, and the
median wall time of every part is printed beside its ratio to the first
program's, here a build of an older commit, as bench/build_baseline.sh
build-78f1f00 78f1f00 makes it:

  bench/run_programs.py --phases --threads 2000 --count 10000000 --discard \
      build-78f1f00/build/vornikel_tasphrine_phases build-bench/vornikel_tasphrine_phases

Exit status: 0 when every run exited 0 and printed what was read from it; 1
when one did not (it is named, with the first of its standard error); 2 for a
usage error (a program that is missing or not executable, --rounds below 1).
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from scaling import NEEDS  # noqa: E402

try:
    from scaling import stats, table, text
    from scaling.run import QUOTED_STDERR_CHARS, STDERR_TAIL_BYTES
except ImportError as missing:  # pragma: no cover - depends on the machine
    sys.exit(f"run_programs: {missing}: {NEEDS}")

TOOL = "run_programs"
TIMING = re.compile(rb"Total waktu ([0-9]+\.[0-9]+)$")
ENV_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


class RunFailed(Exception):
    """A run that exited non-zero or printed less than is read from it; exit status 1."""


def split_program(entry, env):
    """Returns the path and the environment of a program given as [NAME=VALUE,...:]PATH.

    An entry that names an existing file is a path. Otherwise the environment
    is the text before a ':' that is a list of NAME=VALUE items, each NAME a
    variable's name: the first such ':' after which an existing file is
    named, else the first such ':' at all.
    """
    if os.path.exists(entry):
        return entry, env
    splits = [(entry[:at], entry[at + 1:]) for at, c in enumerate(entry) if c == ":"]
    splits = [(prefix, path) for prefix, path in splits
              if all("=" in item and ENV_NAME.fullmatch(item.partition("=")[0])
                     for item in prefix.split(","))]
    if not splits:
        return entry, env
    prefix, path = next((s for s in splits if os.path.exists(s[1])), splits[0])
    env = dict(env)
    for item in prefix.split(","):
        name, _, value = item.partition("=")
        env[name] = value
    return path, env


def phase_times(program, err_file):
    """Returns {part: wall seconds} from the JSON line ending a phase-timed run's standard error."""
    size = os.fstat(err_file.fileno()).st_size
    err_file.seek(max(0, size - STDERR_TAIL_BYTES))
    lines = err_file.read().splitlines()
    try:
        record = json.loads(lines[-1])
        times = {part["name"]: part["wall_s"] for part in record["parts"]}
    except (IndexError, ValueError, KeyError, TypeError, RecursionError):
        raise RunFailed(f"{text.escaped(program)}: the last line of standard error is not "
                        "the phase line")
    for name, seconds in times.items():
        try:
            # A JSON number from 0 that a float holds: not a bool, NaN, an infinity or 10**400.
            times[name] = table.saved_seconds(seconds, required=True)
        except ValueError:
            raise RunFailed(f"{text.escaped(program)}: the phase line's part "
                            f"{text.escaped(str(name))} has no time in seconds: "
                            f"{text.escaped(repr(seconds)[:40])}")
    return times


def first_of(err_file):
    """The start of a failed run's standard error, escaped for the terminal."""
    if err_file is None:
        return ""
    err_file.seek(0)
    return ": " + text.from_bytes(err_file.read(QUOTED_STDERR_CHARS).strip())


def run_once(entry, threads, count, env, discard, phases):
    """Returns (Total waktu or None, wall seconds, {part: wall seconds} or None) of one run.

    Raises RunFailed when the run exits non-zero or lacks what is read from it.
    """
    program, env = split_program(entry, env)
    with tempfile.TemporaryFile() as stdin_file, tempfile.TemporaryFile() as err, \
            tempfile.TemporaryFile() as out:
        stdin_file.write(f"{count}\n".encode())
        stdin_file.seek(0)
        sink = open(os.devnull, "wb") if discard else out
        try:
            start = time.perf_counter()
            proc = subprocess.run([program, str(threads)], stdin=stdin_file, stdout=sink,
                                  stderr=err, env=env)
            wall = time.perf_counter() - start
        finally:
            if discard:
                sink.close()
        if proc.returncode != 0:
            raise RunFailed(f"{text.escaped(program)}: exit status {proc.returncode}"
                            f"{first_of(err)}")
        times = phase_times(program, err) if phases else None
        if discard:
            return None, wall, times
        out.seek(max(0, os.fstat(out.fileno()).st_size - 64))
        match = TIMING.search(out.read())
        if match is None:
            raise RunFailed(f"{text.escaped(program)}: no timing line at the end of its output")
        return float(match.group(1)), wall, times


def variable(item):
    """Parses NAME=VALUE, NAME a variable's name, into (NAME, VALUE), or raises for argparse."""
    name, equals, value = item.partition("=")
    if not equals or not ENV_NAME.fullmatch(name):
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE, got '{text.escaped(item)}'")
    return name, value


def positive(value):
    """Parses an integer from 1, or raises for argparse."""
    try:
        number = int(value)
    except ValueError:
        number = 0
    if number < 1:
        raise argparse.ArgumentTypeError(f"expected an integer from 1, got "
                                         f"'{text.escaped(value)}'")
    return number


def check_programs(programs):
    """Exits with status 2, saying which, unless every program is an executable file."""
    for entry in programs:
        path, _ = split_program(entry, {})
        if not os.path.isfile(path) or not os.access(path, os.X_OK):
            what = "not found" if not os.path.exists(path) else "not an executable file"
            print(f"{TOOL}: program {what}: {text.escaped(path)}", file=sys.stderr)
            sys.exit(2)


def judged(first, other):
    """Median, ratio to the first, interval and verdict as one table's cells."""
    if not other:
        return f"{'-':>12} {'-':>7} {'-':>17} {'-':>9}"
    found = stats.compare_samples(first, other)
    interval = f"[{found['low']:.3f}, {found['high']:.3f}]"
    return (f"{stats.spread(other)[0]:12.6f} {found['ratio']:7.3f} {interval:>17} "
            f"{found['verdict']:>9}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, required=True,
                        help="thread_count, the program's argument")
    parser.add_argument("--count", type=int, required=True,
                        help="N, the element count on standard input")
    parser.add_argument("--rounds", type=positive, default=15, help="rounds (default: 15)")
    parser.add_argument("--env", action="append", default=[], type=variable,
                        help="NAME=VALUE for every run")
    parser.add_argument("--discard", action="store_true",
                        help="output to /dev/null, wall time only")
    parser.add_argument("--phases", action="store_true",
                        help="phase-timed programs: also each part's median")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    check_programs(args.programs)

    env = dict(os.environ)
    env.update(args.env)

    # By position: a program named twice is run and reported twice.
    count = len(args.programs)
    cpu = [[] for _ in range(count)]
    wall = [[] for _ in range(count)]
    parts = [{} for _ in range(count)]
    try:
        for r in range(args.rounds):
            for p in [(r + k) % count for k in range(count)]:
                c, w, times = run_once(args.programs[p], args.threads, args.count, env,
                                       args.discard, args.phases)
                if c is not None:
                    cpu[p].append(c)
                wall[p].append(w)
                for name, seconds in (times or {}).items():
                    parts[p].setdefault(name, []).append(seconds)
    except RunFailed as failure:
        print(f"{TOOL}: {failure}", file=sys.stderr)
        return 1

    print(f"B={args.threads} N={args.count} rounds={args.rounds} "
          f"env={text.escaped(' '.join(f'{name}={value}' for name, value in args.env)) or '-'}")
    print("ratio: median over the first program's; interval: its 95 % bootstrap interval; "
          "verdict: as scaling_report.py --compare's")
    base = 0
    print(f"{'program':55} {'Total waktu':>12} {'ratio':>7} {'interval':>17} {'verdict':>9} "
          f"{'wall s':>12} {'ratio':>7} {'interval':>17} {'verdict':>9}")
    # Programs are named by file name, or by the path given where two share one
    # (the same program built from two commits).
    names = [os.path.basename(split_program(p, {})[0]) for p in args.programs]
    for p, entry in enumerate(args.programs):
        path, _ = split_program(entry, {})
        shown = os.path.basename(path) if names.count(os.path.basename(path)) == 1 else path
        label = text.escaped(entry[: len(entry) - len(path)] + shown)
        print(f"{label:55} {judged(cpu[base], cpu[p])} {judged(wall[base], wall[p])}")
    if args.phases:
        print(f"{'part, median wall s':24}" + "".join(f" {f'program {k}':>12} {'ratio':>7}"
                                                      for k in range(len(args.programs))))
        # Every part any program has, in the order of the program with the most:
        # a part that only some have (one added or split since) shows "-" where
        # it is missing, and no ratio where the first program lacks it.
        every = list(dict.fromkeys(name for times in sorted(parts, key=len, reverse=True)
                                   for name in times))
        for name in every:
            row = f"{text.escaped(name):24}"
            for p in range(count):
                if name not in parts[p]:
                    row += f" {'-':>12} {'-':>7}"
                    continue
                median = stats.spread(parts[p][name])[0]
                ratio = (f"{stats.ratio(median, stats.spread(parts[base][name])[0]):7.3f}"
                         if name in parts[base] else f"{'-':>7}")
                row += f" {median:12.6f} {ratio}"
            print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
