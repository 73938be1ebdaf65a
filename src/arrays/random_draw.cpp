// glibc's rand takes a lock on every call, which costs several times the draw
// itself. Its generator is an additive lagged-Fibonacci one (x[i] = x[i - 31]
// + x[i - 3] mod 2^32, the draw x[i] >> 1), unseeded as if seeded with 1, so
// a copy of it here draws the same sequence without the lock. The copy is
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

#include "arrays/detail/config.h"

namespace vt {
namespace {

// The generator's lags: x[i] = x[i - degree] + x[i - separation].
constexpr int degree = 31;
constexpr int separation = 3;

enum class draw_source { unchecked, copy, c_library };

struct additive_generator {
  std::uint32_t state[degree];
  int front;  // index of x[i - separation]'s slot, which x[i] overwrites
  int rear;   // index of x[i - degree]'s slot
};

draw_source source = draw_source::unchecked;
int draws_checked = 0;
additive_generator generator;

inline int next_draw(additive_generator& g) {
  const std::uint32_t value = g.state[g.front] += g.state[g.rear];
  g.front = g.front + 1 == degree ? 0 : g.front + 1;
  g.rear = g.rear + 1 == degree ? 0 : g.rear + 1;
  return static_cast<int>(value >> 1);
}

// g as glibc seeds it with 1, the state of a rand never seeded: the first
// words from a Park-Miller sequence, then ten rounds of draws discarded.
void seed_with_one(additive_generator& g) {
  std::int64_t word = 1;
  g.state[0] = 1;
  for (int i = 1; i < degree; ++i) {
    const std::int64_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    g.state[i] = static_cast<std::uint32_t>(word);
  }
  g.front = separation;
  g.rear = 0;
  for (int i = 0; i < 10 * degree; ++i) next_draw(g);
}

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
  if (next_draw(generator) != value) {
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
    additive_generator g = generator;  // held in registers through the loop
    for (; k < count; ++k) out[k] = next_draw(g);
    generator = g;
  }
  for (; k < count; ++k) out[k] = std::rand();
}

}  // namespace vt
