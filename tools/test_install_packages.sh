#!/usr/bin/env bash
# Tests tools/install-packages without root and without the network: stand-ins
# for dpkg-query, apt-get, id and sudo on PATH say what is installed and who
# runs it, and record every apt-get call. Last, on this machine's own dpkg, a
# set whose packages are all here must install nothing.
set -uo pipefail

script=$(cd "$(dirname "$0")" && pwd)/install-packages
# shellcheck source=tools/testing.bash
source "$(dirname "$0")/testing.bash"

# Stand-ins. STUB_INSTALLED: the installed packages; STUB_UID: what id -u
# says; STUB_APT_FAILS: the apt-get subcommand that fails; STUB_LOG: one line
# per apt-get call, "sudo " first when it came through sudo.
stubs=$scratch/stubs
mkdir -p "$stubs/with-sudo" "$stubs/without-sudo"
for d in with-sudo without-sudo; do
  cat >"$stubs/$d/dpkg-query" <<'EOF'
#!/bin/bash
name=${!#}
for p in $STUB_INSTALLED; do
  [[ $p == "$name" ]] && { printf installed; exit 0; }
done
echo "dpkg-query: no packages found matching $name" >&2
exit 1
EOF
  cat >"$stubs/$d/apt-get" <<'EOF'
#!/bin/bash
sub=$1
shift
flags=()
packages=()
while (($#)); do
  case $1 in
    -o) flags+=("$1 $2"); shift ;;
    -*) flags+=("$1") ;;
    *) packages+=("$1") ;;
  esac
  shift
done
echo "${STUB_VIA:-}apt-get $sub frontend=${DEBIAN_FRONTEND:-} flags=${flags[*]} packages=${packages[*]}" >>"$STUB_LOG"
[[ $sub != "${STUB_APT_FAILS:-}" ]]
EOF
  # shellcheck disable=SC2016 # expanded by the stand-in, when it runs
  printf '#!/bin/bash\necho "$STUB_UID"\n' >"$stubs/$d/id"
  ln -s "$(command -v env)" "$stubs/$d/env"
done
printf '#!/bin/bash\nSTUB_VIA="sudo " exec "$@"\n' >"$stubs/with-sudo/sudo"
# Machines that lack one of the commands.
for missing in id dpkg-query; do
  mkdir "$stubs/without-$missing"
  for c in dpkg-query apt-get id env; do
    [[ $c == "$missing" ]] || ln -s "$stubs/without-sudo/$c" "$stubs/without-$missing/$c"
  done
done
chmod +x "$stubs"/*/*

# Runs install-packages with the stand-ins of $1 (with-sudo or without-sudo)
# alone on PATH and the remaining arguments; sets out, log and rc.
run() {
  local d=$1
  shift
  : >"$scratch/log"
  out=$(PATH=$stubs/$d STUB_LOG=$scratch/log "$BASH" "$script" "$@" 2>&1)
  rc=$?
  log=$(<"$scratch/log")
}

# Packages of the sets named, one a line, as --list prints them.
list() {
  PATH=$stubs/without-sudo "$BASH" "$script" --list "$@"
}

# True when every line of $2 is a line of $1.
includes() {
  local line
  while read -r line; do
    grep -qxF -- "$line" <<<"$1" || return 1
  done <<<"$2"
}

# --list: the documented sets and what each one includes.
checks=$((checks + 1))
for set in program tests sanitizers bench mpi lint all ci; do
  [[ -n $(list "$set") ]] || fail "--list $set prints nothing"
done
while read -r set wanted; do
  for w in $wanted; do
    includes "$(list "$set")" "$(list "$w")" || fail "--list $set lacks the packages of $w"
  done
done <<'EOF'
tests       program
sanitizers  tests
bench       program
mpi         tests
all         program tests sanitizers bench mpi lint
ci          all
EOF
while read -r set packages; do
  for p in $packages; do
    grep -qxF "$p" <<<"$(list "$set")" || fail "--list $set lacks $p"
  done
done <<'EOF'
program     build-essential cmake ninja-build
tests       libgtest-dev nlohmann-json3-dev python3 python3-numpy python3-scipy python3-matplotlib python3-tqdm python3-pytest chromium git
sanitizers  clang libclang-rt-14-dev libomp-14-dev llvm
bench       libbenchmark-dev python3
mpi         openmpi-bin libopenmpi-dev
lint        clang-format clang-tidy git flake8 shellcheck
EOF
grep -qx cmake <<<"$(list lint)" && fail "--list lint includes the program's packages"
[[ $(list all | sort) == "$(list all | sort -u)" ]] || fail "--list all names a package twice"
[[ $(list tests bench | sort) == "$(list tests bench | sort -u)" ]] ||
  fail "--list tests bench names a package twice"
[[ $(list tests bench | sort) == "$(sort -u <(list tests) <(list bench))" ]] ||
  fail "--list tests bench is not the union of the two sets"

# Usage: help, and the errors that exit 2 before anything is looked up.
checks=$((checks + 1))
run without-sudo --help
[[ $rc == 0 && $out == *Usage:* && $out == *sudo* ]] || fail "--help: status $rc, output: $out"
while read -r args; do
  # shellcheck disable=SC2086 # the words of the line are the arguments
  STUB_INSTALLED="" STUB_UID=0 run without-sudo $args
  [[ $rc == 2 && -n $out && -z $log ]] || fail "'$args': status $rc (want 2), log '$log', output: $out"
done <<'EOF'
tests nonsense
--nonsense program

EOF

# Text from the command line reaches the terminal with its control bytes
# escaped: no escape sequence of an argument is passed on.
checks=$((checks + 1))
# shellcheck disable=SC1003 # printf's own \\, a backslash in the argument
for args in "$(printf 'x\033[2J')" "--$(printf '\033]0;title\007')" "$(printf 'a\tb\\')"; do
  for list_flag in "" --list; do
    # shellcheck disable=SC2086 # an empty list_flag is no argument
    STUB_INSTALLED="" STUB_UID=0 run without-sudo $list_flag "$args"
    [[ $rc == 2 ]] || fail "$list_flag $(printf %q "$args"): status $rc, want 2"
    [[ $out != *[$'\001'-$'\037'$'\177']* ]] ||
      fail "$list_flag $(printf %q "$args"): a control byte reached the output: $(printf %q "$out")"
  done
done
# shellcheck disable=SC1003 # printf's own \\, and the two the message writes for it
run without-sudo "$(printf 'x\033[2J\\')"
# shellcheck disable=SC1003
want='x\x1b[2J\\'
[[ $out == *"'$want'"* ]] || fail "the escaped set name is not in the message: $out"

# Installing, as a table: the stand-ins, who runs it, what is installed,
# which apt-get call fails, the sets, the status wanted, the apt-get calls
# wanted (glob patterns, ';' between calls; '-' for none), and a pattern the
# output must match.
checks=$((checks + 1))
program=$(list program | tr '\n' ' ')
tests=$(list tests | tr '\n' ' ')
while IFS='|' read -r stand_ins uid installed apt_fails sets want_rc want_calls want_out; do
  installed=${installed//\$program/$program}
  installed=${installed//\$tests/$tests}
  # shellcheck disable=SC2086 # the sets are words
  STUB_INSTALLED=$installed STUB_UID=$uid STUB_APT_FAILS=$apt_fails run "$stand_ins" $sets
  what="[$stand_ins uid=$uid installed='$installed' apt fails '$apt_fails' sets '$sets']"
  [[ $rc == "$want_rc" ]] || fail "$what: status $rc, want $want_rc; output: $out"
  # shellcheck disable=SC2053 # a pattern
  [[ $out == $want_out ]] || fail "$what: output does not match '$want_out': $out"
  if [[ $want_calls == - ]]; then
    [[ -z $log ]] || fail "$what: apt-get was called: $log"
    continue
  fi
  IFS=';' read -r -a calls <<<"$want_calls"
  mapfile -t got <"$scratch/log"
  ((${#got[@]} == ${#calls[@]})) || fail "$what: ${#got[@]} apt-get calls, want ${#calls[@]}: $log"
  for i in "${!calls[@]}"; do
    # shellcheck disable=SC2053 # a pattern
    [[ ${got[i]:-} == ${calls[i]} ]] || fail "$what: apt-get call $i is '${got[i]:-}', want '${calls[i]}'"
  done
done <<'EOF'
without-sudo|0|$tests||tests|0|-|*all installed*
without-sudo|1000|$program||program|0|-|*all installed*
with-sudo|0|$program||tests|0|apt-get update *;apt-get install frontend=noninteractive flags=*-y*--no-install-recommends* packages=libgtest-dev nlohmann-json3-dev python3 python3-numpy python3-scipy python3-matplotlib python3-tqdm python3-pytest chromium git|*installing libgtest-dev nlohmann-json3-dev python3 python3-numpy python3-scipy python3-matplotlib python3-tqdm python3-pytest chromium*
with-sudo|0|build-essential libgtest-dev||tests|0|apt-get update *;apt-get install frontend=noninteractive flags=*-y*--no-install-recommends* packages=cmake ninja-build nlohmann-json3-dev python3 python3-numpy python3-scipy python3-matplotlib python3-tqdm python3-pytest chromium git|*installing cmake ninja-build nlohmann-json3-dev python3 python3-numpy python3-scipy python3-matplotlib python3-tqdm python3-pytest chromium*
with-sudo|1000|$program||program lint|0|sudo apt-get update *;sudo apt-get install frontend=noninteractive flags=*-y*--no-install-recommends* packages=clang-format clang-tidy git flake8 shellcheck|*sudo*
without-sudo|1000|$program||tests|1|-|*root*sudo*
without-sudo|0||update|program|1|apt-get update *|*update failed*
without-sudo|0||install|program|1|apt-get update *;apt-get install *packages=build-essential cmake ninja-build|*install failed*
without-id|1000|$program||tests|1|-|*id is not on PATH*
without-id|1000|$tests||tests|0|-|*all installed*
without-dpkg-query|0|$tests||tests|1|-|*dpkg-query is not on PATH*
EOF

# On this machine: with the real dpkg-query, a set whose packages are all
# installed here asks apt-get for nothing, and needs no root.
checks=$((checks + 1))
real=$(command -v dpkg-query)
here=1
for p in $(list program); do
  # shellcheck disable=SC2016 # dpkg-query's format, not the shell's
  [[ -n $real && $("$real" -W -f='${db:Status-Status}' "$p" 2>/dev/null) == installed ]] || here=0
done
if ((here)); then
  mkdir "$stubs/real-dpkg"
  ln -s "$real" "$stubs/real-dpkg/dpkg-query"
  ln -s "$stubs/without-sudo/"{apt-get,id,env} "$stubs/real-dpkg/"
  STUB_UID=1000 run real-dpkg program
  [[ $rc == 0 && -z $log ]] || fail "program on this machine: status $rc, apt-get calls '$log': $out"
else
  echo "skipped: the program set is not all installed on this machine"
fi

finish install-packages
