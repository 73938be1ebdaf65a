#!/usr/bin/env bash
# Tests tools/try-fresh-debian's handling of its arguments without root, a
# chroot or the network: its usage errors, the --dir folders it refuses, and a
# whole trial run against stand-ins for id, stat, debootstrap, mount, umount,
# taskset, chroot and git clone on PATH, which record what the host side runs
# and with what environment.
set -uo pipefail

script=$(cd "$(dirname "$0")" && pwd)/try-fresh-debian
# shellcheck source=tools/testing.bash
source "$(dirname "$0")/testing.bash"

# Runs try-fresh-debian with the arguments; sets out and rc.
run() {
  out=$("$BASH" "$script" "$@" 2>&1)
  rc=$?
}

# Usage errors: exit 2 with the script's own message, and nothing of bash's.
checks=$((checks + 1))
while IFS='|' read -r want args; do
  eval "set -- $args"
  run "$@"
  [[ $rc == 2 ]] || fail "$args: status $rc, want 2: $out"
  [[ $out == "tools/try-fresh-debian: "*$want* ]] || fail "$args: output lacks '$want': $out"
  [[ $out != *"line "[0-9]* ]] || fail "$args: bash's own message: $out"
done <<'EOF'
--dir needs a directory|--dir
--cpus needs a CPU list|--cpus
--only needs a trial name|--only
--lines needs a number|--lines
--lines needs a number|--lines ''
--only needs a trial name|--keep --only
--lines takes a number from 0 to|--lines 99999999999999999999999
--lines takes a number from 0 to|--lines 1000001
--lines takes a number from 0 to|--lines -1
--lines takes a number from 0 to|--lines 12abc
--lines takes a number from 0 to|--lines ' 5'
--setenv takes NAME=VALUE|--setenv
--setenv takes NAME=VALUE|--setenv NAME
--setenv takes NAME=VALUE|--setenv 'A B=1'
--setenv takes NAME=VALUE|--setenv 1A=1
--only takes build-and-run or test|--only nonsense
unknown argument|--nonsense
--cpus takes a list of CPUs|--cpus garbage
--cpus takes a list of CPUs|--cpus 0,
--cpus takes a list of CPUs|--cpus '0 1'
--cpus takes a list of CPUs|--cpus 0x3
--dir takes a path of letters|--dir '/var/tmp/a b'
--dir takes a path of letters|--dir '/var/tmp/a\\b'
--dir takes a path of letters|--dir $'/var/tmp/a\tb'
EOF
if command -v taskset >/dev/null; then
  run --cpus 99999
  [[ $rc == 2 && $out == *"cannot run on those CPUs"* ]] ||
    fail "--cpus 99999: status $rc, want 2 and the CPUs refused: $out"
fi

# What the script echoes of its arguments reaches the terminal with its
# control bytes escaped.
checks=$((checks + 1))
for args in "--only|$(printf 'x\033[2J')" "$(printf -- '--\033]0;title\007')" \
  "--lines|$(printf '1\r9')"; do
  IFS='|' read -r -a argv <<<"$args"
  run "${argv[@]}"
  [[ $rc == 2 ]] || fail "$(printf %q "$args"): status $rc, want 2"
  [[ $out != *[$'\001'-$'\037'$'\177']* ]] ||
    fail "$(printf %q "$args"): a control byte reached the output: $(printf %q "$out")"
  [[ $out == *'\x'* ]] || fail "$(printf %q "$args"): no escaped byte in: $out"
done

# Stand-ins that make the caller root: id says uid 0, and stat says that root
# owns every file but those STUB_OWNERS names ("UID PATH" lines).
stubs=$scratch/stubs
mkdir -p "$stubs"
printf '#!/bin/bash\necho 0\n' >"$stubs/id"
real_stat=$(command -v stat)
cat >"$stubs/stat" <<EOF
#!/bin/bash
out=\$("$real_stat" "\$@") || exit
uid=0
while read -r u p; do [[ \$p == "\${!#}" ]] && uid=\$u; done <<<"\${STUB_OWNERS:-}"
echo "\$uid \${out#* }"
EOF
# debootstrap records that it ran, and makes nothing.
printf '#!/bin/bash\necho "debootstrap $*" >>"%s"\n' "$scratch/log" >"$stubs/debootstrap"
chmod +x "$stubs"/*

# Folders --dir refuses, as root, with status 2 and before anything is made
# or removed in them: one another user owns, or reached through a link of
# theirs; one writable by others, or under a folder that is (not sticky);
# one whose pristine chroot is a link (the victim's file it leads to stays).
checks=$((checks + 1))
mkdir "$scratch/theirs" "$scratch/open" "$scratch/shared" "$scratch/linked"
chmod 0777 "$scratch/open"
chmod 0770 "$scratch/shared"
mkdir -p "$scratch/victim/etc/apt"
: >"$scratch/victim/etc/apt/sources.list"
ln -s "$scratch/victim" "$scratch/linked/pristine"
ln -s "$scratch/theirs" "$scratch/their-link"
owners="1000 $scratch/theirs
1000 $scratch/their-link"
while IFS='|' read -r dir want; do
  : >"$scratch/log"
  out=$(STUB_OWNERS=$owners PATH=$stubs:$PATH "$BASH" "$script" --dir "$scratch/$dir" 2>&1)
  rc=$?
  [[ $rc == 2 && $out == "tools/try-fresh-debian: "*"$want"* ]] ||
    fail "--dir $dir: status $rc, want 2 and '$want': $out"
  [[ ! -s $scratch/log ]] || fail "--dir $dir: the trial went on: $(<"$scratch/log")"
done <<EOF
theirs|$scratch/theirs is owned by uid 1000, not by root
theirs/fresh|$scratch/theirs is owned by uid 1000, not by root
their-link/fresh|$scratch/their-link is owned by uid 1000, not by root
open/fresh|$scratch/open is writable by users other than root
shared|$scratch/shared is writable by users other than root
linked|$scratch/linked/pristine is a link
EOF
[[ ! -e $scratch/open/fresh && ! -e $scratch/theirs/fresh ]] ||
  fail "a refused --dir was made: $(ls "$scratch/open" "$scratch/theirs")"
[[ -e $scratch/victim/etc/apt/sources.list ]] || fail "the victim's sources.list was removed"
# A missing --dir under a sticky folder that everyone can write, as /var/tmp
# is, is made with mode 0700 (the run fails later, with the stand-in
# debootstrap).
mkdir "$scratch/sticky"
chmod 1777 "$scratch/sticky"
out=$(PATH=$stubs:$PATH "$BASH" "$script" --dir "$scratch/sticky/fresh" 2>&1)
rc=$?
mode=$("$real_stat" -c %a "$scratch/sticky/fresh" 2>&1)
[[ $rc != 2 && $mode == 700 ]] ||
  fail "--dir under a sticky folder: status $rc, mode $mode, want 700: $out"

# A whole run with stand-ins. $scratch/log gets a line per host-side command:
# the command, what PATH and LD_PRELOAD were in its environment, and its
# arguments (the path is written into each stand-in: the script clears the
# environment of the ones it runs through env -i).
checks=$((checks + 1))
if [[ ! -f /etc/apt/sources.list.d/debian.sources ]]; then
  echo "skipped: the trial run needs /etc/apt/sources.list.d/debian.sources"
elif ! command -v git >/dev/null; then
  # The script reads README.md at HEAD with git, as its trials do; a machine
  # set up by the tests package set alone (such as the fresh-machine trial
  # itself) may lack it.
  echo "skipped: the trial run needs git"
else
  stub_log=$scratch/log
  # shellcheck disable=SC2016 # expanded by each stand-in, when it runs
  record='echo "${0##*/} PATH=${PATH-unset} LD_PRELOAD=${LD_PRELOAD-unset} $*" >>'"'$stub_log'"
  printf '#!/bin/bash\n%s\n' "$record" >"$stubs/debootstrap"
  printf '#!/bin/bash\n%s\n' "$record" >"$stubs/mount"
  printf '#!/bin/bash\n%s\n' "$record" >"$stubs/umount"
  # shellcheck disable=SC2016 # as above
  printf '#!/bin/bash\n%s\nexec "${@:3}"\n' "$record" >"$stubs/taskset"
  printf '#!/bin/bash\n%s\necho "trial output"\nexit 3\n' "$record" >"$stubs/chroot"
  real_git=$(command -v git)
  cat >"$stubs/git" <<EOF
#!/bin/bash
if [[ \$1 == clone ]]; then mkdir -p "\${!#}/.git"; exit 0; fi
exec "$real_git" "\$@"
EOF
  chmod +x "$stubs"/*
  fresh=$scratch/fresh
  mkdir -p "$fresh/pristine/etc/apt/sources.list.d" "$fresh/pristine/root"
  for m in proc dev sys; do mkdir -p "$fresh/pristine/$m"; done
  : >"$stub_log"
  out=$(PATH=$stubs:$PATH "$BASH" "$script" --dir "$fresh" --only build-and-run --lines 1 \
    --cpus 0 --setenv PATH=/evil --setenv LD_PRELOAD=/evil.so 2>&1)
  rc=$?
  log=$(<"$stub_log")
  # The trial's command failed (the stand-in chroot's 3): status 1.
  [[ $rc == 1 ]] || fail "trial run: status $rc, want 1: $out"
  [[ $out == *"trial output"* && $out == *"exit status 3"* ]] ||
    fail "trial run: the command's output or status is missing: $out"
  chroot_line=$(grep '^chroot ' <<<"$log")
  [[ -n $chroot_line ]] || fail "the host's chroot (the stand-in) was not run: $log"
  grep -q '^taskset .* -c 0 ' <<<"$log" || fail "taskset -c 0 was not run: $log"
  # The host side sees none of --setenv; the trial's environment gets both.
  for line in "$(grep '^taskset ' <<<"$log")" "$chroot_line"; do
    [[ ${line%% /usr/bin/env *} != *evil* ]] ||
      fail "the host side ran with the trial's environment: $line"
  done
  [[ $chroot_line == *"/usr/bin/env -i -C /root/vornikel_tasphrine "*"PATH=/evil LD_PRELOAD=/evil.so bash "* ]] ||
    fail "the trial's environment lacks --setenv's variables: $chroot_line"
fi

finish try-fresh-debian
