#!/usr/bin/env bash
# Runs every measurement quoted in bench/README.md, in one session, from a
# build made with -DVT_BENCH=ON in build/ (or the folder given as $1).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(mktemp -d)
gbench=(--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true --benchmark_out_format=json)

echo "== insertion_sort and its yardsticks, 20,000 values (medians of 9)"
"$build"/bench/insertion_bench --benchmark_filter='/20000$' "${gbench[@]}" \
  --benchmark_out="$out"/insertion.json >/dev/null
bench/gbench_ratios.py "$out"/insertion.json floor_memmove
echo "== listings of 10^7 values to /dev/null (medians of 9)"
"$build"/bench/listing_bench "${gbench[@]}" --benchmark_out="$out"/listing.json >/dev/null
bench/gbench_ratios.py "$out"/listing.json write_listing
echo "== distribution, stores already touched (medians of 9)"
"$build"/bench/distribute_bench "${gbench[@]}" --benchmark_out="$out"/distribute.json >/dev/null
bench/gbench_ratios.py "$out"/distribute.json reciprocal

program=$build/vornikel_tasphrine
floor=$build/bench/vornikel_tasphrine_floor
echo "== Total waktu against the floor sort"
bench/run_programs.py --threads 1 --count 20000 --rounds 21 "$program" "$floor"
bench/run_programs.py --threads "$(nproc)" --count 300000 --rounds 21 "$program" "$floor"
bench/run_programs.py --threads 1000 --count 1000000 --rounds 21 "$program" "$floor"
echo "== whole runs, listings to /dev/null"
bench/run_programs.py --threads 2000 --count 10000000 --rounds 31 --discard \
  "$program" "$build"/bench/vornikel_tasphrine_to_chars "$build"/bench/vornikel_tasphrine_printf
echo "== OMP_WAIT_POLICY unset (if the caller has not set it), active and passive, side by side"
policies() { echo "$1" "OMP_WAIT_POLICY=active:$1" "OMP_WAIT_POLICY=passive:$1"; }
bench/run_programs.py --threads "$(nproc)" --count 300000 --rounds 15 \
  $(policies "$program") $(policies "$floor")
echo "== the team alone: one element per bucket"
for b in "$(nproc)" 1000; do
  bench/run_programs.py --threads "$b" --count "$b" --rounds 11 $(policies "$program")
done
rm -r "$out"
