#!/usr/bin/env bash
# Tests tools/lint in a small git tree of its own, against stand-ins for
# clang-format, flake8, clang-tidy and shellcheck on PATH that record each
# argument they get: files with quotes and spaces in their names reach each
# tool whole, and a compile database that cannot be used stops it with one
# line and status 2 before any tool runs.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/testing.bash
source "$(dirname "$0")/testing.bash"

stubs=$scratch/stubs
mkdir "$stubs"
for tool in clang-format flake8 clang-tidy shellcheck; do
  # shellcheck disable=SC2016 # expanded by the stand-in, when it runs
  printf '#!/bin/bash\nfor a; do printf "%%s %%s\\n" "${0##*/}" "$a"; done >>"$STUB_LOG"\n' \
    >"$stubs/$tool"
done
chmod +x "$stubs"/*

tree=$scratch/tree
mkdir -p "$tree/tools" "$tree/build"
cp "$here/lint" "$here/escape.bash" "$tree/tools/"
git -C "$tree" init -q
odd=('q"uote.h' "it's.py" 'sp ace.cpp' "it's.sh")
for f in "${odd[@]}"; do : >"$tree/$f"; done

# Runs the tree's lint with the stand-ins and a compile database holding $1;
# sets out, rc and log.
lint_with() {
  printf '%s' "$1" >"$tree/build/compile_commands.json"
  : >"$scratch/log"
  out=$(cd "$tree" && PATH=$stubs:$PATH STUB_LOG=$scratch/log tools/lint build 2>&1)
  rc=$?
  log=$(<"$scratch/log")
}

# Each odd name reaches its tool whole.
checks=$((checks + 1))
lint_with "[{\"directory\": \"$tree\", \"file\": \"sp ace.cpp\", \"command\": \"c++ -c 'sp ace.cpp'\"}]"
[[ $rc == 0 ]] || fail "odd names: status $rc, want 0: $out"
while IFS='|' read -r tool file; do
  grep -qxF "$tool $file" <<<"$log" || fail "$tool did not get '$file' whole: $log"
done <<'EOF'
clang-format|q"uote.h
clang-format|sp ace.cpp
flake8|it's.py
clang-tidy|sp ace.cpp
shellcheck|it's.sh
EOF

# Compile databases that cannot be used.
checks=$((checks + 1))
while IFS='|' read -r want database; do
  lint_with "$database"
  [[ $rc == 2 ]] || fail "$database: status $rc, want 2: $out"
  [[ $out == "lint: build/compile_commands.json $want"* && $(wc -l <<<"$out") == 1 ]] ||
    fail "$database: want one line '... $want': $out"
  [[ -z $log ]] || fail "$database: a tool ran: $log"
done <<EOF
is not a compile database: Expecting|[{"directory": "$tree",
is not a compile database|{"directory": "$tree"}
is not a compile database|[{"file": "sp ace.cpp"}]
holds none of the source files of this tree|[]
holds none of the source files of this tree|[{"directory": "/elsewhere", "file": "x.cpp"}]
EOF

finish lint
