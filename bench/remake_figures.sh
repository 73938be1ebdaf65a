#!/usr/bin/env bash
# bench/remake_figures.sh [OUT]: re-makes every figure that README.md, docs/,
# tools/README.md and bench/README.md quote, from this tree as it is, into
# the folder OUT (default figures-COMMIT/), one file a figure's command, each
# headed by the command that made it; the documents take their figures from
# these files, and name the commit (the first line of OUT/commit).
#
# It builds the presets that the figures it makes need (test, bench, mpi;
# libomp where clang++ and libomp are installed) and, for the parts that run
# it, the program at 78f1f00 (bench/build_baseline.sh), then runs, one after
# another so that none disturbs another's timing:
#   bench/run_all.sh build-bench        bench/README.md, README.md's headline
#   tools/scaling_report.py ...         tools/README.md: the page, its
#                                       screenshot, the cost model, a
#                                       comparison, the MPI ranks
#   tools/phase_trace.py ...            docs/phases.md: the two timelines
#   tools/scaling_report.py --compare   docs/phases.md: libgomp against libomp
#   prlimit --stack=... in a loop       docs/command-line.md: the smallest stack
#   bench/run_programs.py ...           docs/mpi.md: a bucket's time s(m), the
#                                       whole MPI program at P = 1, 2, 4;
#                                       bench/README.md: the listings, shuffle
#                                       and bucket work against 78f1f00
#   build-mpi/mpi_transfer, mpi_output_ways.sh    docs/mpi.md
# REMAKE_ONLY=NAME,... makes only those (report, compare, gomp-vs-omp,
# mpi-ranks, timelines, stacks, bucket-times, mpi-whole, mpi-transfer,
# mpi-output-ways, against-78f1f00, bench), and RUN_ALL_ONLY passes on to
# bench/run_all.sh. A whole run takes about an hour on the 15-core
# development machine under other users' load, most of it bench/run_all.sh;
# the tools' and docs' part, without bench, about 15 minutes. Read the load
# averages the files give.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse --short=7 HEAD)
out=${1:-figures-$commit}
mkdir -p "$out"
{ echo "$commit"; git status --porcelain --untracked-files=no | sed 's/^/changed: /'; } \
  >"$out/commit"
[ "$(id -u)" = 0 ] && export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

# want NAME: whether the figures NAME are to be made.
want() { [[ -z ${REMAKE_ONLY-} || ,$REMAKE_ONLY, == *,$1,* ]]; }

# made NAME COMMAND...: runs the command, its output (both streams) in
# OUT/NAME.txt under a line naming the command, the load and the time taken.
made() {
  local name=$1 started
  shift
  started=$(date +%s)
  {
    echo "\$ $*"
    echo "# commit $commit, $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d ' ' -f 1-3 /proc/loadavg)"
    "$@" 2>&1 || echo "# failed: exit status $?"
    echo "# took $(($(date +%s) - started)) s"
  } >"$out/$name.txt"
  echo "remake_figures: $name: $(($(date +%s) - started)) s"
}

# wanted NAME...: whether any of those figures are to be made.
wanted() {
  local name
  for name; do want "$name" && return 0; done
  return 1
}

# The presets that the figures to be made run.
presets=()
wanted report compare gomp-vs-omp timelines stacks bucket-times && presets+=(test)
wanted against-78f1f00 bench && presets+=(bench)
wanted mpi-ranks mpi-whole mpi-transfer mpi-output-ways && presets+=(mpi)
if wanted gomp-vs-omp stacks && command -v clang++ >/dev/null &&
  [[ -e /usr/lib/llvm-14/lib/libomp.so ]]; then
  presets+=(libomp)
fi
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 6 >/dev/null
done
reference=""
if want compare || want against-78f1f00; then
  reference=$(bench/build_baseline.sh build-78f1f00 78f1f00 | tail -n 1)
fi

# tools/README.md
if want report; then
  made report tools/scaling_report.py --csv "$out/scaling.csv" --html "$out/report.html"
  shot_profile=$(mktemp -d)
  sandbox=()
  [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
  chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$shot_profile" \
    --window-size=1200,2400 --screenshot="$out/scaling-report-page.png" \
    "file://$(realpath "$out/report.html")" >/dev/null 2>&1
  rm -rf "$shot_profile"
fi
want compare && made compare tools/scaling_report.py --compare "${reference}_phases" build/vornikel_tasphrine_phases \
  --sizes 320000 --buckets 4,60 --repeats 10 --no-plots --csv "$out/compare.csv"
if want gomp-vs-omp && [[ -x build-libomp/vornikel_tasphrine_phases ]]; then
  made gomp-vs-omp tools/scaling_report.py --compare build/vornikel_tasphrine_phases \
    build-libomp/vornikel_tasphrine_phases --sizes 320000 --buckets 4,15,60 --repeats 10 \
    --csv "$out/gomp-vs-omp.csv" --no-plots
fi
want mpi-ranks && made mpi-ranks tools/scaling_report.py --program build-mpi/vornikel_tasphrine_mpi --sizes 320000 \
  --buckets 4,16,30 --ranks 1,2,4 --repeats 3 --csv "$out/mpi.csv" --no-plots

# docs/phases.md
want timelines && for b in 2000 15; do
  made "timeline-$b" bash -c "echo 10000000 | build/vornikel_tasphrine_phases $b 2>&1 >/dev/null |
    tools/phase_trace.py --output '$out/b$b.trace.json' --png '$out/timeline-$b.png'"
done

# docs/command-line.md: runs that pass, of 1000, under each stack limit.
stack_passes() {
  local program=$1 kib ok
  echo "# each: ok=0; for i in \$(seq 1000); do echo 1000 | env -i PATH=/usr/bin:/bin" \
    "prlimit --stack=\$((KIB * 1024)) -- $program 4 >/dev/null 2>&1 && ok=\$((ok + 1)); done"
  printf '%s' "$program"
  for kib in 8 12 16 20 24; do
    ok=0
    for _ in $(seq 1000); do
      # (in a subshell, whose report of a run ended by a signal goes with it)
      (echo 1000 | env -i PATH=/usr/bin:/bin prlimit --stack=$((kib * 1024)) -- "$program" 4 \
        >/dev/null) 2>/dev/null && ok=$((ok + 1))
    done
    printf ' | %s KiB: %s' "$kib" "$ok"
  done
  echo
}
if want stacks; then
  programs=(/bin/true build/vornikel_tasphrine build/vornikel_tasphrine_phases)
  [[ -x build-libomp/vornikel_tasphrine ]] && programs+=(build-libomp/vornikel_tasphrine)
  for program in "${programs[@]}"; do made "stack-${program//\//_}" stack_passes "$program"; done
fi

# docs/mpi.md
if want bucket-times; then
  for m in 5000 10000 30000 50000 156250 500000 1000000; do
    made "bucket-time-$m" bench/run_programs.py --threads 1 --count "$m" --rounds 7 \
      OMP_THREAD_LIMIT=1:build/vornikel_tasphrine
  done
fi
if want mpi-whole; then
  # The whole MPI program on P ranks, each P a two-line script, output to a
  # file; N = 0 gives mpirun's start of P ranks.
  wrappers=()
  for p in 1 2 4; do
    printf '#!/bin/sh\nexec mpirun -q --oversubscribe -np %s --bind-to none %s "$@"\n' \
      "$p" "$PWD/build-mpi/vornikel_tasphrine_mpi" >"$out/mpi-p$p.sh"
    chmod +x "$out/mpi-p$p.sh"
    wrappers+=("$out/mpi-p$p.sh")
  done
  for run in "64 2000000" "64 0" "1500 4000000" "1500 0"; do
    read -r b n <<<"$run"
    made "mpi-whole-$b-$n" bench/run_programs.py --threads "$b" --count "$n" --rounds 15 \
      "${wrappers[@]}"
  done
fi
want mpi-transfer && for n in 320000 2000000 4000000; do
  for p in 2 4; do
    made "mpi-transfer-$p-$n" mpirun --oversubscribe -np "$p" --bind-to none build-mpi/mpi_transfer "$n"
  done
done
want mpi-output-ways && made mpi-output-ways bench/mpi_output_ways.sh build-mpi 2 1000 10000000 21

# bench/README.md: the listings, the shuffle and the buckets' work against
# 78f1f00, phase by phase.
if want against-78f1f00; then
  for run in "15 10000000 41" "64 1000000 41" "2000 10000000 21" "1 20000 31" "15 300000 21" \
             "1 5000 21" "1 1000 21"; do
    read -r b n rounds <<<"$run"
    made "against-78f1f00-$b-$n" bench/run_programs.py --phases --discard --threads "$b" \
      --count "$n" --rounds "$rounds" "${reference}_phases" build-bench/vornikel_tasphrine_phases
  done
fi

# bench/README.md and README.md's headline
want bench && made bench bench/run_all.sh build-bench
echo "remake_figures: wrote $out"
