// The MPI program's data movement alone: rank 0 scatters n 32-bit elements
// over the ranks in equal contiguous runs, keeping its own in place, and
// gathers them back, as vornikel_tasphrine_mpi does around its sort. Prints
// the median over the rounds of rank 0's wall time for the pair, the bytes
// that crossed rank 0's link, and their rate.
//
//   mpirun -np P build-mpi/mpi_transfer N [ROUNDS]
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Enough rounds for a stable median on a shared machine, few enough to take
// well under a second at the sizes docs/mpi.md quotes.
constexpr int default_rounds = 21;

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  const long long n = argc > 1 ? std::atoll(argv[1]) : 0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : default_rounds;
  if (n < 1 || n > INT32_MAX || rounds < 1) {
    if (rank == 0) std::fputs("usage: mpirun -np P mpi_transfer N [ROUNDS]\n", stderr);
    MPI_Finalize();
    return 2;
  }

  std::vector<int> counts(static_cast<std::size_t>(ranks)), firsts(static_cast<std::size_t>(ranks));
  for (int r = 0; r < ranks; ++r) {
    firsts[std::size_t(r)] = int(n * r / ranks);
    counts[std::size_t(r)] = int(n * (r + 1) / ranks) - firsts[std::size_t(r)];
  }
  const int mine = counts[std::size_t(rank)];
  std::vector<std::int32_t> arr(rank == 0 ? std::size_t(n) : 0, 1);
  std::vector<std::int32_t> run(rank == 0 ? 0 : std::size_t(mine), 0);

  std::vector<double> seconds;
  for (int round = 0; round < rounds; ++round) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    if (rank == 0) {
      MPI_Scatterv(arr.data(), counts.data(), firsts.data(), MPI_INT32_T, MPI_IN_PLACE, 0,
                   MPI_INT32_T, 0, MPI_COMM_WORLD);
      MPI_Gatherv(MPI_IN_PLACE, 0, MPI_INT32_T, arr.data(), counts.data(), firsts.data(),
                  MPI_INT32_T, 0, MPI_COMM_WORLD);
    } else {
      MPI_Scatterv(nullptr, nullptr, nullptr, MPI_INT32_T, run.data(), mine, MPI_INT32_T, 0,
                   MPI_COMM_WORLD);
      MPI_Gatherv(run.data(), mine, MPI_INT32_T, nullptr, nullptr, nullptr, MPI_INT32_T, 0,
                  MPI_COMM_WORLD);
    }
    seconds.push_back(MPI_Wtime() - start);
  }
  if (rank == 0) {
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const double bytes = 2.0 * 4.0 * double(n - counts[0]);
    std::printf("P=%d N=%lld: scatter+gather %.3f ms, %.1f MB through rank 0, %.2f GB/s\n", ranks,
                n, median * 1e3, bytes / 1e6, ranks > 1 ? bytes / median / 1e9 : 0.0);
  }
  MPI_Finalize();
  return 0;
}
