#!/usr/bin/env bash
# Tests tools/run-doc-examples on documents of its own, without root: as
# root (stand-ins for id, setpriv and chown on PATH; setpriv records the user
# it would be and runs the command as the caller), the root pass must run
# first, from a tree that no one else can write, and the pass as nobody from
# a copy of its own; a build folder that others can write is refused. Then
# its messages: control bytes in arguments and file names escaped, and a file
# that is not UTF-8 refused in one line.
set -uo pipefail

script=$(cd "$(dirname "$0")" && pwd)/run-doc-examples
# shellcheck source=tools/testing.bash
source "$(dirname "$0")/testing.bash"

stubs=$scratch/stubs
mkdir "$stubs"
# shellcheck disable=SC2016 # expanded by the stand-ins, when they run
{
  printf '#!/bin/bash\n[[ $1 == -u ]] && { echo 0; exit 0; }\nexec /usr/bin/id "$@"\n' >"$stubs/id"
  printf '#!/bin/bash\nwhile [[ $1 == --* ]]; do shift; done\nSTUB_AS=nobody exec "$@"\n' \
    >"$stubs/setpriv"
  printf '#!/bin/bash\necho "chown $*" >>"$STUB_LOG"\n' >"$stubs/chown"
}
chmod +x "$stubs"/*

# A build folder with a program in it, and a document of one runnable block
# that records, for the pass that runs it, who runs it, whether it sees what
# an earlier pass left, and the modes of its folder and of those above it.
build=$scratch/build
mkdir "$build"
printf '#!/bin/sh\n' >"$build/vornikel_tasphrine"
chmod +x "$build/vornikel_tasphrine"
doc=$scratch/doc.md
cat >"$doc" <<'EOF'
<!-- runnable -->
```sh
as=${STUB_AS:-root}
echo "$as ran in $(pwd -P), left: $(ls left-by-* 2>/dev/null)" >>"$STUB_LOG"
d=$(pwd -P)
while [ "$d" != / ]; do stat -c "$as mode %A %n" "$d" >>"$STUB_LOG"; d=$(dirname "$d"); done
touch "left-by-$as"
```
EOF

# Runs run-doc-examples as root (the stand-ins) with the arguments; sets out,
# rc and log.
run_as_root() {
  : >"$scratch/log"
  out=$(PATH=$stubs:$PATH TMPDIR=$scratch STUB_LOG=$scratch/log "$BASH" "$script" "$@" 2>&1)
  rc=$?
  log=$(<"$scratch/log")
}

checks=$((checks + 1))
run_as_root --build "$build" "$doc"
[[ $rc == 0 ]] || fail "as root: status $rc, want 0: $out"
mapfile -t ran < <(grep ' ran in ' <<<"$log")
if [[ ${#ran[@]} != 2 || ${ran[0]} != "root ran in "* || ${ran[1]} != "nobody ran in "* ]]; then
  fail "as root: want the root pass, then nobody's: $log"
else
  root_tree=${ran[0]#root ran in }
  root_tree=${root_tree%%, left:*}
  nobody_tree=${ran[1]#nobody ran in }
  nobody_tree=${nobody_tree%%, left:*}
  [[ $root_tree != "$nobody_tree" ]] || fail "both passes ran in $root_tree"
  [[ ${ran[1]} == *"left: " ]] || fail "nobody's copy holds what the root pass left: ${ran[1]}"
  grep -qx "chown 65534:65534 ${nobody_tree%/tree}" <<<"$log" ||
    fail "nobody's copy was not given to nobody: $log"
fi
# From the root pass's folder up to the test's scratch folder, no folder is
# writable by its group or by others.
while read -r _ _ mode name; do
  [[ $name == "$scratch"* ]] || continue
  [[ ${mode:5:1} != w && ${mode:8:1} != w ]] || fail "the root pass ran under $mode $name"
done < <(grep '^root mode ' <<<"$log")

# A build folder that another user can write: refused before any block runs.
checks=$((checks + 1))
chmod o+w "$build"
run_as_root --build "$build" "$doc"
chmod o-w "$build"
[[ $rc == 2 && $out == *"another user could change the build folder"* ]] ||
  fail "a build folder writable by others: status $rc, want 2: $out"
[[ -z $log ]] || fail "a block ran with a build folder writable by others: $log"

# A program in it that its group can write, or (where the test runs as root)
# a build that another user owns: that user or the group could change what
# root runs. Refused the same.
checks=$((checks + 1))
chmod g+w "$build/vornikel_tasphrine"
run_as_root --build "$build" "$doc"
chmod g-w "$build/vornikel_tasphrine"
[[ $rc == 2 && $out == *"another user could change the build folder"* && -z $log ]] ||
  fail "a program its group can write: status $rc, want 2: $out $log"
if ((EUID == 0)); then
  checks=$((checks + 1))
  chown -R 65534:65534 "$build"
  run_as_root --build "$build" "$doc"
  chown -R 0:0 "$build"
  [[ $rc == 2 && $out == *"another user could change the build folder"* && -z $log ]] ||
    fail "a build that nobody owns: status $rc, want 2: $out $log"
fi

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

finish run-doc-examples
