#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace vt_test {
namespace {

// A fresh file in the temporary directory holding `content`; returns its path.
std::string temporary_file(const std::string& content) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/vt_test.XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) std::abort();
  if (!content.empty() && write(fd, content.data(), content.size()) != ssize_t(content.size()))
    std::abort();
  close(fd);
  return pattern;
}

std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

std::string file_content(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string program_path() { return VT_PROGRAM_PATH; }

std::string program_of(const process_options& options) {
  return options.program.empty() ? program_path() : options.program;
}

std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  for (const auto& o : overrides) {
    if (o.find('=') == std::string::npos) {
      std::fprintf(stderr, "process: environment override \"%s\" has no '='\n", o.c_str());
      std::abort();
    }
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& o : overrides)
      replaced |= entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

namespace {

// What a child execs, built before the fork: its words and environment, and
// the pointer arrays execve takes, which point into them.
struct command {
  std::string program;
  std::vector<std::string> env;
  std::vector<char*> argv, envp;
};

// Fills *c with the program's command line for args under options, and its
// environment with overrides put in place.
void build_command(const std::vector<std::string>& args, const process_options& options,
                   const std::vector<std::string>& overrides, command* c) {
  c->program = program_of(options);
  c->env = child_environment(overrides);
  for (const auto& word : options.launcher) c->argv.push_back(const_cast<char*>(word.c_str()));
  c->argv.push_back(const_cast<char*>(c->program.c_str()));
  for (const auto& a : args) c->argv.push_back(const_cast<char*>(a.c_str()));
  c->argv.push_back(nullptr);
  for (auto& e : c->env) c->envp.push_back(e.data());
  c->envp.push_back(nullptr);
}

// In the child, its descriptors in place: sets SIGPIPE and the limits that
// options give, then execs c. Exits 125 when a limit cannot be set, 126
// when the exec fails.
[[noreturn]] void exec_command(const command& c, const process_options& options) {
  // Set either way: an ignored SIGPIPE would otherwise pass down from
  // whatever started the tests.
  signal(SIGPIPE, options.sigpipe_ignored ? SIG_IGN : SIG_DFL);
  if (options.address_space_limit != 0) {
    const rlimit limit{options.address_space_limit, options.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
  }
  if (options.data_limit != 0) {
    const rlimit limit{options.data_limit, options.data_limit};
    if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(125);
  }
  if (options.stack_limit != 0) {
    const rlimit limit{options.stack_limit, options.stack_limit};
    if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(125);
  }
  execve(c.argv[0], c.argv.data(), c.envp.data());
  _exit(126);
}

}  // namespace

started_program start_program(const std::vector<std::string>& args,
                              const process_options& options) {
  command c;
  build_command(args, options, options.env, &c);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    exec_command(c, options);
  }
  close(in[0]);
  close(out[1]);
  return {child, in[1], out[0]};
}

process_result run_program(const std::vector<std::string>& args, const std::string& input) {
  process_options options;
  options.input = input;
  return run_program(args, options);
}

process_result run_program(const std::vector<std::string>& args, const process_options& options) {
  const std::string in_path = temporary_file(options.input);
  const std::string out_path =
      options.stdout_path.empty() ? temporary_file("") : options.stdout_path;
  const std::string err_path = temporary_file("");

  std::vector<std::string> overrides = options.env;
  if (!options.launch_time_variable.empty())
    overrides.push_back(options.launch_time_variable + "=");  // filled in right before the fork
  command c;
  build_command(args, options, overrides, &c);

  // Opened before the fork so that the file offset, shared with the child,
  // shows how much of its input the child consumed.
  const int in =
      open(options.stdin_path.empty() ? in_path.c_str() : options.stdin_path.c_str(), O_RDONLY);
  // A pipe whose reading end is closed before the child starts: its first
  // write finds no reader.
  int broken_pipe[2] = {-1, -1};
  if (options.stdout_broken_pipe) {
    if (pipe(broken_pipe) != 0) std::abort();
    close(broken_pipe[0]);
  }
  process_result result;
  result.launched_ns = monotonic_ns();
  if (!options.launch_time_variable.empty()) {
    c.env.back() += std::to_string(result.launched_ns);
    c.envp[c.env.size() - 1] = c.env.back().data();
  }
  const pid_t child = fork();
  if (child == 0) {
    const int out =
        options.stdout_broken_pipe ? broken_pipe[1] : open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || err < 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.stdin_closed) close(0);
    if (options.stdout_closed) close(1);
    exec_command(c, options);
  }
  if (options.stdout_broken_pipe) close(broken_pipe[1]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exited_ns = monotonic_ns();
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.input_consumed = lseek(in, 0, SEEK_CUR);
  close(in);
  if (options.stdout_path.empty()) {
    result.out = file_content(out_path);
    unlink(out_path.c_str());
  }
  result.err = file_content(err_path);
  unlink(in_path.c_str());
  unlink(err_path.c_str());
  return result;
}

}  // namespace vt_test
