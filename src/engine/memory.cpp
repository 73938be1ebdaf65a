#include "engine/memory.h"

#include <omp.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/detail/config.h"
#include "engine/detail/steps.h"

// The stack pointer the kernel handed the process, as glibc records it:
// below it lie the program's frames, above it only what exec put there.
extern "C" void* __libc_stack_end;  // NOLINT(bugprone-reserved-identifier)

namespace vt {
namespace {

// The bytes of `elements` 32-bit integers, saturated.
std::uint64_t element_bytes(std::uint64_t elements) {
  return saturating_multiply(elements, sizeof(std::int32_t));
}

// bytes rounded up to whole pages of `page` bytes, saturated.
std::uint64_t whole_pages(std::uint64_t bytes, std::uint64_t page) {
  return bytes > UINT64_MAX - page ? UINT64_MAX : (bytes + page - 1) / page * page;
}

// The stores' written part as spans_reached takes it.
struct written_stores {
  std::uint64_t count = 0;          // stores that receive an element
  std::uint64_t all = 0;            // stores in the mapping, written or not
  std::uint64_t largest_bytes = 0;  // the most bytes one store receives
  std::uint64_t stride = 0;         // bytes from one store's start to the next
  std::uint64_t mapping = 0;        // bytes of the whole mapping
  std::uint64_t page = 0;           // bytes of a page, on whose boundary the mapping starts
};

// The most aligned spans of `span` bytes (a power of two, a page or more)
// that the stores' written bytes reach into, whatever the mapping's address:
// the pages written when span is a page, the page-table pages needed at a
// level whose pages each map span bytes otherwise.
//
// A store of d = q * span + r bytes (0 < r <= span) reaches q + 1 spans, and
// one more when it starts less than r bytes before a span's end. Every store
// starts at a multiple of a, the lowest set bit of the stride capped at a
// page (the mapping starts on a page); modulo span, the starts form a lattice
// of spacing g, that bit capped at span, each of whose points at most
// ceil(all / (span / g)) stores take. Of the a-multiples in the r bytes below
// a span's end, ceil(r / a) - 1, at most ceil((ceil(r / a) - 1) * a / g) are
// lattice points. The whole mapping reaches mapping / span + 2 spans at most.
std::uint64_t spans_reached(std::uint64_t span, const written_stores& stores) {
  if (stores.count == 0) return 0;
  const std::uint64_t q = (stores.largest_bytes - 1) / span;
  const std::uint64_t r = stores.largest_bytes - q * span;
  const std::uint64_t lowest_bit = stores.stride & (~stores.stride + 1);
  const std::uint64_t a = std::min(lowest_bit == 0 ? span : lowest_bit, stores.page);
  const std::uint64_t g = std::min(lowest_bit == 0 ? span : lowest_bit, span);
  const std::uint64_t below_end = (r + a - 1) / a - 1;
  const std::uint64_t lattice_points = (below_end * a + g - 1) / g;
  const std::uint64_t per_point = (stores.all + span / g - 1) / (span / g);
  const std::uint64_t late_starts =
      std::min(stores.count, saturating_multiply(lattice_points, per_point));
  const std::uint64_t by_store =
      saturating_add(saturating_multiply(stores.count, q + 1), late_starts);
  return std::min(by_store, stores.mapping / span + 2);
}

// What glibc gives a thread whose stack size is not set: the default
// attribute's stack, RLIMIT_STACK's soft limit or 2 MiB when it is unlimited,
// and a guard page below it.
struct thread_stack {
  std::size_t stack = std::size_t(8) << 20;
  std::size_t guard = 0;
};

// glibc's default stack and guard for a new thread, as its default
// attribute gives them; an 8 MiB stack and a guard of `page` bytes where the
// attribute cannot be read.
thread_stack default_thread_stack(std::size_t page) {
  thread_stack defaults;
  defaults.guard = page;
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &defaults.stack);
    pthread_attr_getguardsize(&attributes, &defaults.guard);
    pthread_attr_destroy(&attributes);
  }
  return defaults;
}

}  // namespace

std::int32_t store_stride(std::int32_t n) {
  if (n <= 0) return 0;
  const auto page_elements =
      static_cast<std::int64_t>(sysconf(_SC_PAGESIZE)) / std::int64_t{sizeof(std::int32_t)};
  if (page_elements <= 0) return n;
  const std::int64_t rounded =
      (std::int64_t{n} + page_elements - 1) / page_elements * page_elements;
  return rounded <= INT32_MAX ? static_cast<std::int32_t>(rounded) : n;
}

store_layout store_layout_of(std::int32_t n, std::int32_t b) {
  const std::uint64_t stride = element_bytes(std::uint64_t(store_stride(n)));
  return {stride, saturating_multiply(std::uint64_t(b), stride)};
}

std::uint64_t detail::stack_at_start() {
  // exec writes the strings of the arguments, then of the environment, then
  // the path it ran, at the very top of the stack, with one null pointer
  // above the path; AT_EXECFN points at the path. The loader run as a command
  // (ld.so PROGRAM) points AT_EXECFN at PROGRAM's argument instead, so the
  // path is found as what follows the highest of the strings.
  const auto path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (path == nullptr || __libc_stack_end == nullptr) return 0;
  const auto start = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
  const char* highest = path;
  const auto raise_to = [&](const char* text) {
    if (reinterpret_cast<std::uintptr_t>(text) > reinterpret_cast<std::uintptr_t>(highest))
      highest = text;
  };
  // Above the stack pointer the process began with lie argc, argv and its
  // null, then envp and its null: the pointers exec wrote, whatever the
  // program or a preloaded library did to environ since.
  const auto words = static_cast<char* const*>(__libc_stack_end);
  const auto argc = reinterpret_cast<std::uintptr_t>(words[0]);
  for (std::uintptr_t i = 1; i <= argc; ++i) raise_to(words[i]);
  for (char* const* entry = words + argc + 2; *entry != nullptr; ++entry) raise_to(*entry);
  const char* above = highest + std::strlen(highest) + 1;
  if (highest != path) above += std::strlen(above) + 1;  // the path that follows the strings
  const auto top = reinterpret_cast<std::uintptr_t>(above) + sizeof(void*);
  return top > start ? top - start : 0;
}

std::int32_t detail::team_size(std::int32_t buckets, std::int32_t thread_limit,
                               std::uint64_t stack_limit, std::uint64_t stack_at_start) {
  // The kernel grows the stack by whole pages up to the limit rounded down.
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t room = stack_limit / page * page;
  const std::uint64_t taken = saturating_add(stack_at_start, stack_reserved_bytes);
  const std::uint64_t by_stack = room > taken ? (room - taken) / stack_bytes_per_thread : 0;
  const std::int32_t stack_team =
      by_stack >= std::uint64_t(INT32_MAX) ? INT32_MAX : std::max(std::int32_t(by_stack), 1);
  return std::min({buckets, max_team_size, thread_limit, stack_team});
}

std::int32_t team_size_for(std::int32_t buckets) {
  rlimit stack{};
  const std::uint64_t stack_limit =
      getrlimit(RLIMIT_STACK, &stack) == 0 ? stack.rlim_cur : UINT64_MAX;
  return detail::team_size(buckets, omp_get_thread_limit(), stack_limit, detail::stack_at_start());
}

bool parse_stack_size(const char* text, std::uint64_t* bytes) {
  if (text == nullptr) return false;
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (blank(*text)) ++text;
  if (*text == '\0') return false;
  // strtoul, as libgomp uses: a sign is taken, and "-1" is ULONG_MAX.
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text) return false;
  while (blank(*end)) ++end;
  int shift = 10;
  if (*end != '\0') {
    switch (std::tolower(static_cast<unsigned char>(*end))) {
      case 'b':
        shift = 0;
        break;
      case 'k':
        shift = 10;
        break;
      case 'm':
        shift = 20;
        break;
      case 'g':
        shift = 30;
        break;
      default:
        return false;
    }
    ++end;
    while (blank(*end)) ++end;
    if (*end != '\0') return false;
  }
  const std::uint64_t wide = value;
  if (((wide << shift) >> shift) != wide) return false;
  *bytes = wide << shift;
  return true;
}

team_memory team_memory_of(std::int32_t team_size) {
  team_memory team;
  team.threads = team_size - 1;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const thread_stack defaults = default_thread_stack(page);
#ifdef KMP_VERSION_MAJOR
  // libomp: its own reading of KMP_STACKSIZE, OMP_STACKSIZE and
  // GOMP_STACKSIZE, else its default, which it tells.
  const std::uint64_t stack = kmp_get_stacksize_s();
  const std::uint64_t threads = std::uint64_t(std::max(team.threads, 1));
  const std::uint64_t arenas =
      std::min(threads, detail::malloc_arenas_per_core * std::uint64_t(std::max(get_nprocs(), 1)));
  const std::uint64_t arena_share = (arenas * detail::malloc_arena_bytes + threads - 1) / threads;
  team.resident_bytes = detail::libomp_thread_resident_bytes;
  team.mapping_bytes = detail::libomp_thread_data_bytes + arena_share;
#else
  // libgomp: OMP_STACKSIZE, else GOMP_STACKSIZE, each only when it parses;
  // glibc refuses a size below PTHREAD_STACK_MIN and libgomp then keeps the
  // default.
  std::uint64_t stack = 0;
  if ((!parse_stack_size(std::getenv("OMP_STACKSIZE"), &stack) &&
       !parse_stack_size(std::getenv("GOMP_STACKSIZE"), &stack)) ||
      stack < std::uint64_t(PTHREAD_STACK_MIN))
    stack = defaults.stack;
  team.resident_bytes = detail::libgomp_thread_resident_bytes;
#endif
  team.stack_bytes = whole_pages(stack, page);
  team.mapping_bytes = saturating_add(
      team.mapping_bytes, saturating_add(team.stack_bytes, whole_pages(defaults.guard, page)));
  return team;
}

bucket_sort_memory bucket_sort_bytes(std::int32_t n, std::int32_t b, const team_memory& team) {
  const std::int32_t capacity = std::max(n, 0);
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const store_layout layout = store_layout_of(n, b);
  // Each bucket gets an element when b <= n; each element a bucket of its own
  // when b >= n. A permutation gives each bucket ceil(n / b) elements at most.
  written_stores stores;
  stores.count = std::uint64_t(std::min(b, capacity));
  stores.all = std::uint64_t(b);
  stores.largest_bytes =
      capacity == 0 ? 0 : element_bytes((std::uint64_t(capacity) + stores.all - 1) / stores.all);
  stores.stride = layout.stride_bytes;
  stores.mapping = layout.mapping_bytes;
  stores.page = page;
  // x86-64's four levels: a page of page table holds 512 entries, so its
  // pages map 2 MiB, 1 GiB and 512 GiB in turn; the top level's one page
  // exists already.
  constexpr std::uint64_t entries_per_table = 512;
  constexpr int table_levels = 3;
  std::uint64_t pages = spans_reached(page, stores);
  std::uint64_t span = page;
  for (int level = 0; level < table_levels; ++level) {
    span *= entries_per_table;
    pages = saturating_add(pages, spans_reached(span, stores));
  }
  const std::uint64_t threads = std::uint64_t(std::max(team.threads, 0));
  bucket_sort_memory memory;
  memory.table_bytes = element_bytes(saturating_multiply(bucket_table_count, std::uint64_t(b)));
  memory.store_bytes = saturating_multiply(pages, page);
  memory.store_mapping_bytes = layout.mapping_bytes;
  memory.team_bytes = saturating_multiply(threads, team.resident_bytes);
  memory.team_mapping_bytes = saturating_multiply(threads, team.mapping_bytes);
  return memory;
}

}  // namespace vt
