#include "driver/mpi_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/quote.h"
#include "driver/run.h"

namespace vt {
namespace {

constexpr const char* output_option = "--output";

}  // namespace

mpi_arguments split_mpi_arguments(int argc, const char* const* argv) {
  if (argc < 2 || std::strcmp(argv[1], output_option) != 0) return {argc, argv, nullptr, false};
  if (argc < 3) return {argc, argv, nullptr, true};
  return {argc - 2, argv + 2, argv[2], false};
}

std::FILE* create_output_file(const char* path, std::FILE* err) {
  // O_EXCL with O_CREAT fails on anything at the path, a link included, and
  // follows none; O_NOFOLLOW says the same of a link for good measure.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
  if (file != nullptr) return file;
  const int error = errno;
  if (fd >= 0) close(fd);
  char quoted[quoted_argument_size];
  quote_argument(path, quoted);
  fail(err, "cannot create the output file %s: %s%s", quoted, std::strerror(error),
       error == EEXIST ? " (--output makes a new file only)" : "");
  return nullptr;
}

bool close_output_file(std::FILE* file, const char* path, bool written, std::FILE* err) {
  const int write_error = errno;
  errno = 0;  // fclose sets it only when it fails
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  if (!written) errno = write_error;  // the write's reason, not the close's
  fail_output(err, path);
  return false;
}

int fail_output_path_missing(std::FILE* err) {
  return fail(err, "%s needs the name of a new file after it", output_option);
}

}  // namespace vt
