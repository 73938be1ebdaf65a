// Preloaded (LD_PRELOAD) into one rank of an MPI test: MPI_Init_thread
// initialises MPI as usual but reports MPI_THREAD_SINGLE as the level
// granted, as an MPI library built without thread support would.
#include <mpi.h>

extern "C" int MPI_Init_thread(int* argc, char*** argv, int required, int* provided) {
  const int status = PMPI_Init_thread(argc, argv, required, provided);
  *provided = MPI_THREAD_SINGLE;
  return status;
}
