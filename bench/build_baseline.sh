#!/usr/bin/env bash
# Builds the program as it was at c1057de, before the shuffle, distribution,
# listing and kernel work, for side-by-side runs with run_programs.py:
#
#   bench/build_baseline.sh [DIR]     DIR defaults to build-c1057de/
#
# The commit's files are exported with git archive into DIR/src (no worktree
# is added to the repository) and built in DIR/build; the last line printed
# is the program's path.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=c1057de
dir=${1:-build-c1057de}
if [[ ! -f $dir/src/CMakeLists.txt ]]; then
  mkdir -p "$dir/src"
  git archive "$commit" | tar -x -C "$dir/src"
fi
cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir/build" -j "$(nproc)" --target vornikel_tasphrine >/dev/null
echo "$dir/build/vornikel_tasphrine"
