# shellcheck shell=bash
# Sourced by the tools' tests (tools/test_*.sh): $scratch, a folder of their
# own that goes at exit; fail, which says what went wrong and counts it; and
# finish, the last line, which says how many of the $checks groups of checks
# ran and how many checks failed, and fails when one did.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
checks=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# finish NAME: the last line of the test of tool NAME.
finish() {
  echo "$1: $checks groups of checks, $failures failures"
  ((failures == 0))
}
