// vornikel_tasphrine_mpi: the benchmark with its buckets shared out over MPI
// ranks, each sorting its block with an OpenMP team.
//
//   mpirun -np P vornikel_tasphrine_mpi [--output FILE] <thread_count>  < element count
//
// Prints what vornikel_tasphrine prints for the same input, on standard output
// or into FILE, a new file; the processor time is summed over every rank.
#include <mpi.h>

#include <cstdio>

#include "driver/mpi_run.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  // Only the main thread calls MPI, outside the OpenMP regions: every rank
  // needs MPI_THREAD_FUNNELED at least, and all learn the lowest level granted.
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  int lowest = provided;
  MPI_Allreduce(&provided, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (lowest < MPI_THREAD_FUNNELED) {
    if (rank == 0)
      vt::fail(stderr,
               "MPI grants only MPI_THREAD_SINGLE; the OpenMP teams need MPI_THREAD_FUNNELED");
    MPI_Finalize();
    return 1;
  }
  const int status = vt::run_mpi(argc, argv, stdin, stdout, stderr, MPI_COMM_WORLD);
  MPI_Finalize();
  return status;
}
