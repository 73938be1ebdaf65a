// vornikel_tasphrine_mpi: the benchmark with its buckets shared out over MPI
// ranks, each sorting its block with an OpenMP team.
//
//   mpirun -np P vornikel_tasphrine_mpi <thread_count>  < element count
//
// Prints what vornikel_tasphrine prints for the same input; the processor time
// is summed over every rank.
#include <mpi.h>

#include <cstdio>

#include "driver/mpi_run.h"

int main(int argc, char** argv) {
  // Only the main thread calls MPI, outside the OpenMP regions.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  const int status = vt::run_mpi(argc, argv, stdin, stdout, stderr, MPI_COMM_WORLD);
  MPI_Finalize();
  return status;
}
