#!/usr/bin/env bash
# Tests tools/run-doc-examples on documents of its own: its messages, with
# control bytes in arguments and file names escaped, and a file that is not
# UTF-8 refused in one line.
set -uo pipefail

script=$(cd "$(dirname "$0")" && pwd)/run-doc-examples
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
checks=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Messages: what they echo has its control bytes escaped; a file that is not
# UTF-8 is one line and status 2.
checks=$((checks + 1))
printf '\xff\xfe# heading\n' >"$scratch/binary.md"
while IFS='|' read -r want args; do
  eval "set -- $args"
  out=$("$BASH" "$script" "$@" 2>&1)
  rc=$?
  [[ $rc == 2 ]] || fail "$args: status $rc, want 2: $out"
  [[ $out == "tools/run-doc-examples: "*"$want"* ]] || fail "$args: output lacks '$want': $out"
  [[ $out != *[$'\001'-$'\037'$'\177']* ]] ||
    fail "$args: a control byte reached the output: $(printf %q "$out")"
  [[ $(wc -l <<<"$out") == 1 && $out != *Traceback* ]] || fail "$args: more than one line: $out"
done <<EOF
unknown option '--x\\x1b[2J'|$'--x\e[2J'
no file no\\x1b]0;t\\x07.md|$'no\e]0;t\a.md'
no build folder b\\x0dx|--build $'b\rx'
'1\\x0a2'|--timeout $'1\n2'
binary.md is not UTF-8 text (byte 0xff at offset 0)|$scratch/binary.md
EOF

echo "run-doc-examples: $checks groups of checks, $failures failures"
((failures == 0))
