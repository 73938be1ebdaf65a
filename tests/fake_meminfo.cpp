// Preloaded (LD_PRELOAD) into the ranks of an MPI test, so that they see a
// machine with little free memory: opening /proc/meminfo gives a file whose
// MemAvailable is VT_TEST_MEM_AVAILABLE_KIB kB, with no swap; every other
// open goes to the C library. The program opens it with open(2), which is all
// that is replaced.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using open_function = int (*)(const char*, int, ...);

// A descriptor of a new file, at its start, that holds the faked meminfo;
// -1 when it cannot be made.
int fake_meminfo() {
  const char* available = std::getenv("VT_TEST_MEM_AVAILABLE_KIB");
  char text[128];
  const int length = std::snprintf(text, sizeof text,
                                   "MemTotal:       %s kB\nMemAvailable:   %s kB\n"
                                   "SwapTotal:      0 kB\nSwapFree:       0 kB\n",
                                   available, available);
  const int fd = memfd_create("meminfo", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (length > 0 && write(fd, text, std::size_t(length)) == length && lseek(fd, 0, SEEK_SET) == 0)
    return fd;
  close(fd);
  return -1;
}

}  // namespace

// fcntl.h names the parameters as the C library's own.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int open(const char* path, int flags, ...) {
  if (std::strcmp(path, "/proc/meminfo") == 0 && std::getenv("VT_TEST_MEM_AVAILABLE_KIB"))
    return fake_meminfo();
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  const auto real = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
  return real(path, flags, mode);
}
