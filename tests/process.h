// Runs the built program as a child process and collects what it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt_test {

struct process_options {
  // When set, the program run in place of program_path().
  std::string program;
  // A command the program is run under, as its first words (mpirun -np 2, say).
  std::vector<std::string> launcher;
  // Becomes the child's standard input.
  std::string input;
  // NAME=VALUE entries added to (or replacing in) the environment; one
  // without = ends the test process.
  std::vector<std::string> env;
  // When set, standard output goes to this file and is not collected.
  std::string stdout_path;
  // Bytes, as ulimit -v; 0 leaves it alone.
  unsigned long address_space_limit = 0;
  // Bytes, as ulimit -d; 0 leaves it alone.
  unsigned long data_limit = 0;
  // Bytes, as ulimit -s; 0 leaves it alone.
  unsigned long stack_limit = 0;
  // When set, standard input is this path (a directory, say), not `input`.
  std::string stdin_path;
  // Standard input is a closed descriptor, as <&-.
  bool stdin_closed = false;
  // Standard output is a closed descriptor, as >&-.
  bool stdout_closed = false;
  // Standard output is a pipe nobody reads, as `| true` once true has ended.
  bool stdout_broken_pipe = false;
  // The child starts with SIGPIPE ignored (trap '' PIPE), else at its default.
  bool sigpipe_ignored = false;
  // When set, the child's environment holds NAME=<launched_ns>, as a launcher
  // that times the child from outside passes its start.
  std::string launch_time_variable;
};

struct process_result {
  int exit_status = -1;  // -1 when the child did not exit normally
  int signal = 0;        // the signal that ended the child, or 0
  std::string out, err;
  long input_consumed = 0;  // bytes of standard input the child read (the shared file offset)
  // CLOCK_MONOTONIC in ns right before the fork, and when waitpid returned.
  std::int64_t launched_ns = 0, exited_ns = 0;
};

// Runs the program with args (program name excluded) and waits for it.
process_result run_program(const std::vector<std::string>& args,
                           const process_options& options = {});

// Runs the program with args and `input` on its standard input.
process_result run_program(const std::vector<std::string>& args, const std::string& input);

// A child that start_program started: its process id, the writing end of
// its standard input and the reading end of its standard output.
struct started_program {
  int pid = -1;
  int in = -1;
  int out = -1;
};

// Starts the program with args as run_program would under options (the
// program, the launcher, the environment, the limits and SIGPIPE; the
// options of standard input and output aside), its standard input and
// output pipes whose other ends the caller gets, to write, read, close and
// wait for while the child runs. Standard error is this process's.
started_program start_program(const std::vector<std::string>& args, const process_options& options);

// Path of the program under test.
std::string program_path();

// The program that options run: options.program, or program_path() where it
// is empty.
std::string program_of(const process_options& options);

// The whole content of the file at path; "" when it cannot be read.
std::string file_content(const std::string& path);

// The environment a child gets: this process's, with each NAME=VALUE of
// overrides (process_options::env) put in place of the entry of that NAME or
// added. An override without '=' ends the test process.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides);

}  // namespace vt_test
