#!/usr/bin/env bash
# Builds the program as it was at an earlier commit, for side-by-side runs
# with run_programs.py:
#
#   bench/build_baseline.sh [DIR [COMMIT]]   COMMIT defaults to 2489889,
#                                            DIR to build-COMMIT/
#
# The commit's files are exported with git archive into DIR/src (no worktree
# is added to the repository) and built in DIR/build, with the phase-timed
# program beside it where the commit has one; the last line printed is the
# program's path.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${2:-2489889}
dir=${1:-build-$commit}
if [[ ! -f $dir/src/CMakeLists.txt ]]; then
  mkdir -p "$dir/src"
  git archive "$commit" | tar -x -C "$dir/src"
fi
cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DVT_PHASES=ON >/dev/null
cmake --build "$dir/build" -j "$(nproc)" --target vornikel_tasphrine >/dev/null
cmake --build "$dir/build" -j "$(nproc)" --target vornikel_tasphrine_phases >/dev/null 2>&1 || true
echo "$dir/build/vornikel_tasphrine"
