// Runs the built program as a child process and collects what it did.
#pragma once

#include <string>
#include <vector>

namespace vt_test {

struct process_options {
  std::string input;                 // becomes the child's standard input
  std::vector<std::string> env;      // NAME=VALUE entries added to (or replacing in) the environment
  std::string stdout_path;           // when set, standard output goes to this file and is not collected
  unsigned long address_space_limit = 0;  // bytes, as ulimit -v; 0 leaves it alone
  std::string stdin_path;            // when set, standard input is this path (a directory, say), not `input`
  bool stdin_closed = false;         // standard input is a closed descriptor, as <&-
  bool stdout_closed = false;        // standard output is a closed descriptor, as >&-
  bool stdout_broken_pipe = false;   // standard output is a pipe nobody reads, as `| true` once true has ended
  bool sigpipe_ignored = false;      // the child starts with SIGPIPE ignored (trap '' PIPE), else at its default
};

struct process_result {
  int exit_status = -1;  // -1 when the child did not exit normally
  int signal = 0;        // the signal that ended the child, or 0
  std::string out, err;
  long input_consumed = 0;  // bytes of standard input the child read (the shared file offset)
};

// Runs the program with args (program name excluded) and waits for it.
process_result run_program(const std::vector<std::string>& args, const process_options& options = {});

// Runs the program with args and `input` on its standard input.
process_result run_program(const std::vector<std::string>& args, const std::string& input);

// Path of the program under test.
std::string program_path();

}  // namespace vt_test
