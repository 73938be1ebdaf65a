#!/bin/sh
# Runs one rank of an MPI test under mpirun: "$@" is the program and its
# arguments. On rank VT_TEST_LIMITED_RANK, limits the address space to
# VT_TEST_ADDRESS_SPACE KiB (ulimit -v), the files it writes to
# VT_TEST_FILE_BLOCKS blocks of 512 bytes (ulimit -f, SIGXFSZ ignored, so that
# a write past it fails with EFBIG) and preloads VT_TEST_PRELOAD, when they are
# set. VT_TEST_PRELOAD_EVERY_RANK is preloaded into every rank. With
# VT_TEST_STATUS_DIR set, leaves the rank's exit status there in
# a file named after the rank, and the processor time the program took (user
# and system: the second line that `times` prints, its children's) in RANK.times.
rank=${OMPI_COMM_WORLD_RANK:?not started by mpirun}
if [ -n "${VT_TEST_PRELOAD_EVERY_RANK:-}" ]; then
  LD_PRELOAD=$VT_TEST_PRELOAD_EVERY_RANK
  export LD_PRELOAD
fi
if [ "$rank" = "${VT_TEST_LIMITED_RANK:-}" ]; then
  # shellcheck disable=SC3045 # dash and bash, the /bin/sh of Debian and others, have ulimit -v
  if [ -n "${VT_TEST_ADDRESS_SPACE:-}" ]; then ulimit -v "$VT_TEST_ADDRESS_SPACE" || exit 125; fi
  if [ -n "${VT_TEST_FILE_BLOCKS:-}" ]; then
    trap '' XFSZ
    ulimit -f "$VT_TEST_FILE_BLOCKS" || exit 125
  fi
  if [ -n "${VT_TEST_PRELOAD:-}" ]; then
    LD_PRELOAD=${LD_PRELOAD:+$LD_PRELOAD:}$VT_TEST_PRELOAD
    export LD_PRELOAD
  fi
fi
"$@"
status=$?
if [ -n "${VT_TEST_STATUS_DIR:-}" ]; then
  echo "$status" > "$VT_TEST_STATUS_DIR/$rank"
  # Not in a pipeline: a subshell would have no children to count.
  times > "$VT_TEST_STATUS_DIR/$rank.times"
fi
exit "$status"
