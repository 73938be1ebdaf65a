// glibc's rand takes a lock on every call, which costs several times the draw
// itself. Its generator is an additive lagged-Fibonacci one, unseeded as if
// seeded with 1, so a copy of it (detail/additive_generator.h) draws the same
// sequence without the lock, with the kernel of the level detected. The copy is
// trusted only where the rand this process calls is the C library's own and
// has drawn its first values alongside the copy, the same ones: under another
// C library, a rand interposed at link or load time (LD_PRELOAD) or a rand
// already called elsewhere, every draw stays a call of rand.
#include "arrays/random_draw.h"

#include <dlfcn.h>
#if __has_include(<gnu/lib-names.h>)
#include <gnu/lib-names.h>  // LIBC_SO, the C library's file name
#endif

#include <cstdlib>

#include "arrays/cpu.h"
#include "arrays/detail/additive_generator.h"
#include "arrays/detail/config.h"

namespace vt {
namespace {

// Where the draws come from: rand, with the copy checked beside it, until
// checked_draws agree (then the copy) or one differs (then rand for good).
enum class draw_source { unchecked, copy, c_library };

draw_source source = draw_source::unchecked;
int draws_checked = 0;         // the first draws, made by both, that agreed
additive_generator generator;  // the copy, seeded at the first draw

// Whether the `rand` this process calls is the C library's own: the
// definition its calls bind to, the first in the global scope (a preloaded
// library's or the executable's own comes before the C library's), is the one
// that the C library's own symbol table holds. (Looked up by name, since
// &rand in code built without -fPIE names the executable's PLT entry.)
bool rand_is_the_c_librarys() {
#ifdef LIBC_SO
  void* const c_library = dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
  if (c_library == nullptr) return false;
  void* const own = dlsym(c_library, "rand");
  dlclose(c_library);
  return own != nullptr && dlsym(RTLD_DEFAULT, "rand") == own;
#else
  return false;
#endif
}

// The first draws: rand's values, with the copy drawing beside them until
// checked_draws agree or one differs.
int checked_draw() {
  const int value = std::rand();
  int copied = 0;
  draw_scalar(generator, &copied, 1);
  if (copied != value) {
    source = draw_source::c_library;
  } else if (++draws_checked == checked_draws) {
    source = draw_source::copy;
  }
  return value;
}

}  // namespace

void random_draws(int* out, std::int32_t count) {
  std::int32_t k = 0;
  if (source == draw_source::unchecked && count > 0 && draws_checked == 0) {
    if (RAND_MAX == 2147483647 && rand_is_the_c_librarys()) {
      seed_with_one(generator);
    } else {
      source = draw_source::c_library;
    }
  }
  for (; k < count && source == draw_source::unchecked; ++k) out[k] = checked_draw();
  if (source == draw_source::copy) {
    isa_levels[int(detected_isa())].draw(generator, out + k, count - k);
    return;
  }
  for (; k < count; ++k) out[k] = std::rand();
}

}  // namespace vt
