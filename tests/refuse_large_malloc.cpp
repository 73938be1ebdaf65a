// Preloaded (LD_PRELOAD) into one rank of an MPI test, so that one process of
// the run is short of memory: malloc refuses, with ENOMEM, every request above
// VT_TEST_MALLOC_LIMIT bytes, and serves the rest from the C library.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

// The C library's own allocator, which its malloc calls; glibc exports it.
extern "C" void* __libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

extern "C" void* malloc(std::size_t size) noexcept {
  // getenv allocates nothing, so it is safe here, however early the call.
  const char* limit = std::getenv("VT_TEST_MALLOC_LIMIT");
  if (limit != nullptr && size > std::strtoull(limit, nullptr, 10)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
