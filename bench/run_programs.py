#!/usr/bin/env python3
"""Runs variants of the program side by side and compares their medians.

Each round runs every program once on the same input, in an order that
rotates from round to round, so that the machine's noise falls on all of them
alike. Reports, per program, the median of the "Total waktu" the program
printed and of the wall time of the whole run, and each median's ratio to the
first program's.

  bench/run_programs.py --threads 1 --count 20000 --rounds 21 \
      build/vornikel_tasphrine build/bench/vornikel_tasphrine_floor

Environment variables given with --env NAME=VALUE apply to every program; a
program written NAME=VALUE[,NAME=VALUE...]:PATH runs with those set as well,
so that one program under several environments runs side by side:

  bench/run_programs.py --threads 15 --count 300000 build/vornikel_tasphrine \
      OMP_WAIT_POLICY=active:build/vornikel_tasphrine \
      OMP_WAIT_POLICY=passive:build/vornikel_tasphrine

With --discard the output goes to /dev/null and the timing line is not read
(for wall-time comparisons of the listings).

With --phases the programs are phase-timed builds (vornikel_tasphrine_phases):
the JSON line each ends its standard error with is read as well, and the
median wall time of every part is printed beside its ratio to the first
program's:

  bench/run_programs.py --phases --threads 2000 --count 10000000 --discard \
      /work/wt/baseline/build-bench/vornikel_tasphrine_phases build-bench/vornikel_tasphrine_phases
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

TIMING = re.compile(rb"Total waktu ([0-9]+\.[0-9]+)$")


def split_program(entry, env):
    """Returns the path and the environment of a program given as [NAME=VALUE,...:]PATH."""
    prefix, colon, path = entry.rpartition(":")
    if not colon or "=" not in prefix:
        return entry, env
    env = dict(env)
    for item in prefix.split(","):
        name, _, value = item.partition("=")
        env[name] = value
    return path, env


def phase_times(program, err_file):
    """Returns {part: wall seconds} from the JSON line ending a phase-timed run's standard error."""
    err_file.seek(0)
    lines = err_file.read().splitlines()
    try:
        return {part["name"]: part["wall_s"] for part in json.loads(lines[-1])["parts"]}
    except (IndexError, ValueError, KeyError):
        sys.exit(f"{program}: no phase line on standard error")


def run_once(entry, threads, count, env, discard, phases):
    """Returns (Total waktu or None, wall seconds, {part: wall seconds} or None) of one run."""
    program, env = split_program(entry, env)
    stdin_text = f"{count}\n".encode()
    with tempfile.TemporaryFile() as stdin_file, tempfile.TemporaryFile() as err:
        stdin_file.write(stdin_text)
        stdin_file.seek(0)
        stderr = err if phases else None
        if discard:
            with open(os.devnull, "wb") as sink:
                start = time.perf_counter()
                subprocess.run([program, str(threads)], stdin=stdin_file, stdout=sink, stderr=stderr, env=env,
                               check=True)
                wall = time.perf_counter() - start
                return None, wall, phase_times(program, err) if phases else None
        with tempfile.TemporaryFile() as out:
            start = time.perf_counter()
            subprocess.run([program, str(threads)], stdin=stdin_file, stdout=out, stderr=stderr, env=env,
                           check=True)
            wall = time.perf_counter() - start
            out.seek(max(0, os.fstat(out.fileno()).st_size - 64))
            match = TIMING.search(out.read())
            if match is None:
                sys.exit(f"{program}: no timing line")
            return float(match.group(1)), wall, phase_times(program, err) if phases else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, required=True, help="thread_count, the program's argument")
    parser.add_argument("--count", type=int, required=True, help="N, the element count on standard input")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for every run")
    parser.add_argument("--discard", action="store_true", help="output to /dev/null, wall time only")
    parser.add_argument("--phases", action="store_true", help="phase-timed programs: also each part's median")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    env = dict(os.environ)
    for item in args.env:
        name, _, value = item.partition("=")
        env[name] = value

    cpu = {p: [] for p in args.programs}
    wall = {p: [] for p in args.programs}
    parts = {p: {} for p in args.programs}
    for r in range(args.rounds):
        order = args.programs[r % len(args.programs):] + args.programs[:r % len(args.programs)]
        for p in order:
            c, w, times = run_once(p, args.threads, args.count, env, args.discard, args.phases)
            if c is not None:
                cpu[p].append(c)
            wall[p].append(w)
            for name, seconds in (times or {}).items():
                parts[p].setdefault(name, []).append(seconds)

    print(f"B={args.threads} N={args.count} rounds={args.rounds} env={' '.join(args.env) or '-'}")
    base = args.programs[0]
    header = f"{'program':55} {'Total waktu':>12} {'ratio':>7} {'wall s':>10} {'ratio':>7}"
    print(header)
    # Programs are named by file name, or by the path given where two share one
    # (the same program built from two commits).
    names = [os.path.basename(split_program(p, {})[0]) for p in args.programs]
    for p in args.programs:
        wall_median = statistics.median(wall[p])
        wall_ratio = wall_median / statistics.median(wall[base])
        if cpu[p]:
            cpu_median = statistics.median(cpu[p])
            base_cpu = statistics.median(cpu[base])
            cpu_text = f"{cpu_median:12.6f} {cpu_median / base_cpu if base_cpu else float('nan'):7.3f}"
        else:
            cpu_text = f"{'-':>12} {'-':>7}"
        path, _ = split_program(p, {})
        shown = os.path.basename(path) if names.count(os.path.basename(path)) == 1 else path
        label = p[: len(p) - len(path)] + shown
        print(f"{label:55} {cpu_text} {wall_median:10.4f} {wall_ratio:7.3f}")
    if args.phases:
        print(f"{'part, median wall s':24}" + "".join(f" {f'program {k}':>12} {'ratio':>7}"
                                                      for k in range(len(args.programs))))
        for name in parts[base]:
            base_median = statistics.median(parts[base][name])
            row = f"{name:24}"
            for p in args.programs:
                median = statistics.median(parts[p].get(name, [float("nan")]))
                row += f" {median:12.6f} {median / base_median if base_median else float('nan'):7.3f}"
            print(row)


if __name__ == "__main__":
    main()
