// vornikel_tasphrine_mpi: the benchmark with its buckets shared out over MPI
// ranks, each sorting its block with an OpenMP team.
//
//   mpirun -np P vornikel_tasphrine_mpi <thread_count>  < element count
//
// Prints what vornikel_tasphrine prints for the same input; the processor time
// is summed over every rank.
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "driver/mpi_run.h"

namespace {

// The launcher's own process is at most this many generations above a rank: a
// wrapper script or two (sh, timeout) may stand between them.
constexpr int most_generations = 8;

// The parent of process `pid`, from /proc/PID/stat, or 0 when it cannot be read.
long parent_of(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  char text[512];  // pid, (command name of 16 bytes at most), state, ppid, ...
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  // The command name may hold spaces or ')'; the last ')' ends it.
  const char* p = std::strrchr(text, ')');
  long parent = 0;
  if (p == nullptr || std::sscanf(p + 1, " %*c %ld", &parent) != 1) return 0;
  return parent;
}

// True when process `pid` is an Open MPI launcher (mpirun, mpiexec, orterun,
// prterun), by its command name.
bool is_launcher(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char name[32] = {};
  const bool read = std::fgets(name, sizeof name, file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  name[std::strcspn(name, "\n")] = '\0';
  for (const char* launcher : {"mpirun", "mpiexec", "orterun", "prterun"})
    if (std::strcmp(name, launcher) == 0) return true;
  return false;
}

// Rank 0's standard input. mpirun reads the user's standard input itself and
// forwards it through a pipe, which simply ends when mpirun cannot read it: a
// directory would read as empty input. When the launcher above this process
// has a directory as its standard input, that directory is opened instead, so
// that reading it fails as the ordinary program's read does (EISDIR). Returns
// `in` in every other case, or when the launcher cannot be looked at.
std::FILE* forwarded_input(std::FILE* in) {
  long pid = getppid();
  for (int generation = 0; generation < most_generations && pid > 1; ++generation) {
    if (is_launcher(pid)) {
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%ld/fd/0", pid);
      struct stat status {};
      if (stat(path, &status) != 0 || !S_ISDIR(status.st_mode)) return in;
      std::FILE* directory = std::fopen(path, "r");
      return directory != nullptr ? directory : in;
    }
    pid = parent_of(pid);
  }
  return in;
}

}  // namespace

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
      std::fprintf(stderr,
                   "vornikel_tasphrine: MPI grants only MPI_THREAD_SINGLE; the OpenMP teams "
                   "need MPI_THREAD_FUNNELED\n");
    MPI_Finalize();
    return 1;
  }
  std::FILE* in = rank == 0 ? forwarded_input(stdin) : stdin;
  const int status = vt::run_mpi(argc, argv, in, stdout, stderr, MPI_COMM_WORLD);
  if (in != stdin) std::fclose(in);
  MPI_Finalize();
  return status;
}
