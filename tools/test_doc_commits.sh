#!/usr/bin/env bash
# Tests tools/doc-commits on a small git tree of its own: a commit that is in
# the history passes, one that is not is named with its file and line, a
# build's stamp and a number are not taken for commits, and a shallow clone
# or a folder outside git is skipped, saying why.
set -uo pipefail

script=$(cd "$(dirname "$0")" && pwd)/doc-commits
# shellcheck source=tools/testing.bash
source "$(dirname "$0")/testing.bash"

tree=$scratch/tree
git init -q "$tree"
# A short hash of digits alone (4% of them) or letters alone reads as a
# number or a word, which doc-commits leaves out: commit until it has both.
for ((i = 0; ; i++)); do
  git -C "$tree" -c user.name=t -c user.email=t@t commit -q --allow-empty -m "first $i"
  first=$(git -C "$tree" rev-parse --short=7 HEAD)
  [[ $first =~ [a-f] && $first =~ [0-9] ]] && break
done
git -C "$tree" -c user.name=t -c user.email=t@t commit -q --allow-empty -m second
whole=$(git -C "$tree" rev-parse HEAD)

# expect STATUS PATTERN [ARGS...]: doc-commits exits STATUS and says PATTERN.
expect() {
  local status=$1 pattern=$2
  shift 2
  checks=$((checks + 1))
  local said
  said=$("$script" "$@" 2>&1)
  local got=$?
  [[ $got -eq $status ]] || fail "doc-commits $*: exit $got, not $status: $said"
  grep -qE -- "$pattern" <<<"$said" || fail "doc-commits $*: no '$pattern' in: $said"
}

printf 'made at %s and %s\n' "$first" "$whole" >"$tree/good.md"
printf '# build: ba94e911aa96 (sources and flags)\nbuild 5ad49c3c27e2, 2147483647\n' \
  >>"$tree/good.md"
expect 0 "all 2 commits named are in the history" --root "$tree" good.md

{
  printf 'line one names %s\n' "$first"
  printf 'the screenshot is from commit 2d044dbfc62c\n'
} >"$tree/bad.md"
expect 1 "^bad.md:2: commit 2d044dbfc62c is not in the history" --root "$tree" good.md bad.md
expect 1 "1 of the 4 commits named are not in the history" --root "$tree" good.md bad.md
expect 2 "no such file" --root "$tree" absent.md

git -C "$tree" add good.md bad.md
git -C "$tree" -c user.name=t -c user.email=t@t commit -q -m docs
git clone -q --depth 1 "file://$tree" "$scratch/shallow" 2>/dev/null
expect 77 "skipped: a shallow clone" --root "$scratch/shallow" good.md
mkdir "$scratch/plain"
cp "$tree/good.md" "$scratch/plain/"
GIT_CEILING_DIRECTORIES=$scratch expect 77 "not in a git tree" --root "$scratch/plain" good.md

finish doc-commits
