// The MPI program's one option, `--output FILE` before the thread count: rank
// 0 writes the listings and the timing line into FILE, a new file, instead of
// its standard output, which mpirun forwards at about 15 ms a megabyte.
#pragma once

#include <cstdio>

namespace vt {

// The MPI program's command line, `[--output FILE] <thread_count>`, split.
struct mpi_arguments {
  // The command line as run's read_inputs takes it: the option's two words
  // dropped from the front, so that argv[1] is the thread count. argv[0] is
  // then FILE, which read_inputs does not read.
  int argc = 0;
  const char* const* argv = nullptr;
  const char* output_path = nullptr;  // FILE, or null without the option
  bool output_path_missing = false;   // --output came last, with no FILE
};

// Splits the command line argv[0, argc).
mpi_arguments split_mpi_arguments(int argc, const char* const* argv);

// Creates the file at path for writing and returns it, or returns null after
// saying why on err. It only makes a new file: a path at which anything
// exists (a file, the program, an input, a directory, a link, even one that
// leads nowhere) is refused and left as it is. The new file takes mode 0666
// less the umask, as a shell's redirection does.
std::FILE* create_output_file(const char* path, std::FILE* err);

// Closes file, created at path by create_output_file. When `written` is false
// (a write failed, errno telling why) or the close fails, reports it as run's
// fail_output does, naming the file, and returns false.
bool close_output_file(std::FILE* file, const char* path, bool written, std::FILE* err);

// Reports an --output with no FILE after it; returns exit status 1.
int fail_output_path_missing(std::FILE* err);

}  // namespace vt
