// One invocation of the MPI program, on every rank of a communicator.
#pragma once

#include <mpi.h>

#include <cstdio>

namespace vt {

// Runs the program once over the ranks of comm; every rank calls it, from the
// thread that initialised MPI. Rank 0 reads thread_count from argv[1] and the
// element count from in, and writes the listings and the timing line to out,
// as run does, or into the new file that `--output FILE` before thread_count
// names (driver/mpi_output.h); the b buckets are shared out over the ranks in contiguous
// blocks, and each rank sorts its block in one OpenMP team. A problem is
// reported once on err, by the rank that met it, in run's words. Returns the
// exit status, the same on every rank: 0 after a complete run, 1 after any
// reported problem. Leaves every allocation released.
int run_mpi(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err,
            MPI_Comm comm);

}  // namespace vt
