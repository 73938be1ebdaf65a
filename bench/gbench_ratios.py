#!/usr/bin/env python3
"""Prints the medians of a Google Benchmark JSON file and their ratios.

  bench/gbench_ratios.py RESULTS.json BASELINE

RESULTS.json comes from a benchmark run with --benchmark_repetitions=R
--benchmark_out=RESULTS.json (the median aggregates are read). BASELINE is a
part of a benchmark name, such as "floor_memmove"; every benchmark is divided
by the baseline with the same arguments. The medians of the benchmark's
ns_per_* counters follow, in nanoseconds.
"""
import json
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        data = json.load(f)
    baseline = sys.argv[2]
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]  # run/<label>/<args>
        _, label, args = name.split("/", 2)
        counters = {k: v for k, v in b.items() if k.startswith("ns_per_")}
        medians[(label, args)] = b["real_time"], b["time_unit"], counters
    for (label, args), (time, unit, counters) in sorted(medians.items(), key=lambda item: (item[0][1], item[0][0])):
        base = medians.get((baseline, args))
        ratio = f"{time / base[0]:8.3f}" if base else "       -"
        shown = "".join(f"  {k} {v:.4g}" for k, v in sorted(counters.items()))
        print(f"{label:20} {args:14} {time:12.3f} {unit}  x{baseline}: {ratio}{shown}")


if __name__ == "__main__":
    main()
