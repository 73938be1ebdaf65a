#!/usr/bin/env bash
# Runs every measurement quoted in bench/README.md and README.md's headline
# figures, in one session, from a build made with -DVT_BENCH=ON in build/ (or
# the folder given as $1): the microbenchmarks, the whole runs against the
# straightforward program (bench/vornikel_tasphrine_literal), and the whole-run
# comparisons against the program at 2489889, which it builds with
# bench/build_baseline.sh unless $2 names that program (or another commit's:
# bench/build_baseline.sh build-c1057de c1057de). Where a phase-timed program
# lies beside both (vornikel_tasphrine_phases), the phases are compared too.
# RUN_ALL_ONLY=NAME,... runs only those parts: shuffle, distribution,
# listings, insertion, headline, baseline, phases.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# want NAME: whether the part NAME is to run.
want() { [[ -z ${RUN_ALL_ONLY-} || ,$RUN_ALL_ONLY, == *,$1,* ]]; }
# The baseline is built only where a part that runs it is to run.
baseline=${2-}
if [[ -z $baseline ]] && { want baseline || want phases; }; then
  baseline=$(bench/build_baseline.sh | tail -n 1)
fi
out=$(mktemp -d)
trap 'rm -r "$out"' EXIT
echo "load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg)"
gbench=(--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true --benchmark_out_format=json)

if want shuffle; then
echo "== shuffle: randomarr against the literal one, medians of 9"
"$build"/bench/shuffle_bench "${gbench[@]}" --benchmark_out="$out"/shuffle.json >/dev/null 2>&1
bench/gbench_ratios.py "$out"/shuffle.json literal
fi
if want distribution; then
echo "== distribution: fresh stores against the direct one, then touched stores, medians of 9"
"$build"/bench/distribute_bench "${gbench[@]}" --benchmark_out="$out"/distribute.json >/dev/null 2>&1
bench/gbench_ratios.py "$out"/distribute.json fresh_direct | grep "^fresh_"
bench/gbench_ratios.py "$out"/distribute.json touched_direct | grep "^touched_"
fi
if want listings; then
echo "== listings to /dev/null against the scalar level's (the c1057de formatter), medians of 9"
"$build"/bench/listing_bench "${gbench[@]}" --benchmark_out="$out"/listing.json >/dev/null 2>&1
bench/gbench_ratios.py "$out"/listing.json scalar
echo "-- the same against the avx2 level's formatter"
bench/gbench_ratios.py "$out"/listing.json avx2
fi
if want insertion; then
echo "== insertion_sort and its yardsticks, medians of 5"
"$build"/bench/insertion_bench "${gbench[@]/9/5}" --benchmark_out="$out"/insertion.json >/dev/null 2>&1
bench/gbench_ratios.py "$out"/insertion.json floor_memmove
fi

program=$build/vornikel_tasphrine
# Each (B, N) twice: the wall time with the output to /dev/null (--discard),
# then "Total waktu", read from the output written to a temporary file.
wall_and_total() {
  local b=$1 n=$2 rounds=$3
  shift 3
  echo "-- B=$b N=$n, wall time, output to /dev/null"
  bench/run_programs.py --discard --threads "$b" --count "$n" --rounds "$rounds" "$@"
  echo "-- B=$b N=$n, \"Total waktu\""
  bench/run_programs.py --threads "$b" --count "$n" --rounds "$rounds" "$@"
}
if want headline; then
echo "== headline: whole runs against the straightforward program"
for run in "1 20000 21" "15 300000 21" "64 1000000 15" "1000 1000000 21" "2000 10000000 9"; do
  read -r b n rounds <<<"$run"
  wall_and_total "$b" "$n" "$rounds" "$build"/bench/vornikel_tasphrine_literal "$program"
done
fi
if want baseline; then
echo "== whole runs against the baseline ($baseline)"
for run in "1 20000 41" "15 300000 21" "64 1000000 21" "1000 1000000 21" "2000 10000000 11" \
           "1 1000 41"; do
  read -r b n rounds <<<"$run"
  wall_and_total "$b" "$n" "$rounds" "$baseline" "$program"
done
echo "-- B=15 N=10000000, wall time, output to /dev/null"
bench/run_programs.py --threads 15 --count 10000000 --rounds 5 --discard "$baseline" "$program"
fi
if want phases && [[ -x ${baseline}_phases && -x ${program}_phases ]]; then
  echo "== phases against the baseline's"
  for run in "1 1000 11" "1 5000 11" "1 20000 31" "1 100000 11" "1 500000 5" "15 10000000 5" \
             "64 1000000 31" "1000 1000000 31" "2000 10000000 21"; do
    read -r b n rounds <<<"$run"
    bench/run_programs.py --phases --discard --threads "$b" --count "$n" --rounds "$rounds" \
      "${baseline}_phases" "${program}_phases"
  done
fi
echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
