#!/bin/sh
# Times the ways the MPI program's output can reach a file, side by side with
# the ordinary program writing the same bytes to a file, through
# bench/run_programs.py (interleaved rounds, medians):
#
#   bench/mpi_output_ways.sh BUILD P B N [ROUNDS]
#
# BUILD holds vornikel_tasphrine and vornikel_tasphrine_mpi (build-mpi); P is
# the rank count, B the thread count, N the element count; ROUNDS defaults to
# 15. Each way is a small script in a scratch folder that writes the output to
# a file there:
#   ordinary          vornikel_tasphrine B > FILE
#   forwarded         mpirun ... vornikel_tasphrine_mpi B > FILE
#   output_filename   mpirun --output-filename DIR:nocopy ... (Open MPI writes the file)
#   rank0_redirect    mpirun ... sh -c '...' : rank 0's own standard output is FILE
#   output_option     mpirun ... vornikel_tasphrine_mpi --output FILE B
# and forwarded_n0 and output_option_n0 are the same runs with N = 0: mpirun's
# own start, to take off the others. Prints the listings' size in MB (10^6
# bytes), then run_programs.py's table (wall time; the timing line is not read),
# and fails unless every way's last output holds the ordinary listings.
set -eu
[ $# -ge 4 ] || {
  echo "usage: bench/mpi_output_ways.sh BUILD P B N [ROUNDS]" >&2
  exit 2
}
build=$(cd "$1" && pwd)
ranks=$2 threads=$3 count=$4 rounds=${5:-15}
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" != 0 ] || export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mpirun="mpirun -q --oversubscribe -np $ranks --bind-to none"
program=$build/vornikel_tasphrine_mpi
# way NAME COMMAND: a script that removes the last run's output and runs
# COMMAND, in which $out is its output file and "$@" the thread count.
way() {
  # shellcheck disable=SC2016 # $out and $@ are the script's own
  printf '#!/bin/sh\nout=%s/%s.out\nrm -rf "$out"\n%s\n' "$scratch" "$1" "$2" > "$scratch/$1"
  chmod +x "$scratch/$1"
}
way ordinary "exec $build/vornikel_tasphrine \"\$@\" > \"\$out\""
way forwarded "exec $mpirun $program \"\$@\" > \"\$out\""
way forwarded_n0 "echo 0 | exec $mpirun $program \"\$@\" > \"\$out\""
way output_filename "exec $mpirun --output-filename \"\$out:nocopy\" $program \"\$@\""
# shellcheck disable=SC2016 # expanded by the rank's own shell
rank0='if [ "$OMPI_COMM_WORLD_RANK" = 0 ]; then exec "$0" "$@" > "$out"; fi; exec "$0" "$@"'
way rank0_redirect "export out; exec $mpirun sh -c '$rank0' $program \"\$@\""
way output_option "exec $mpirun $program --output \"\$out\" \"\$@\""
way output_option_n0 "echo 0 | exec $mpirun $program --output \"\$out\" \"\$@\""

echo "$count" | "$build/vornikel_tasphrine" "$threads" > "$scratch/listings"
echo "listings: $(wc -c < "$scratch/listings" | awk '{ printf "%.1f", $1 / 1e6 }') MB"
cd "$scratch"
"$here/run_programs.py" --discard --threads "$threads" --count "$count" --rounds "$rounds" \
  ./ordinary ./forwarded ./forwarded_n0 ./output_filename ./rank0_redirect ./output_option \
  ./output_option_n0

head -n 2 listings > expected
for name in ordinary forwarded output_option rank0_redirect output_filename; do
  file=$name.out
  [ "$name" != output_filename ] || file=$(find "$file" -path '*/rank.0/stdout')
  head -n 2 "$file" | cmp -s - expected || {
    echo "mpi_output_ways: $name did not write the ordinary listings" >&2
    exit 1
  }
done
