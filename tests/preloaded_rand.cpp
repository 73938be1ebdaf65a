// Preloaded (LD_PRELOAD) into the program by a process test in place of the
// C library's rand: the C library's own values for the first
// exact_draws draws, then each with its lowest bit flipped. A
// program that trusted its own copy of the generator after comparing the first
// draws would print another permutation than the one these draws make.
#include <dlfcn.h>

namespace {
constexpr int exact_draws = 1000;
}

extern "C" int rand() {
  static const auto real = reinterpret_cast<int (*)()>(dlsym(RTLD_NEXT, "rand"));
  static int drawn = 0;
  const int value = real();
  return ++drawn <= exact_draws ? value : value ^ 1;
}
