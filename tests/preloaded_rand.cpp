// Preloaded (LD_PRELOAD) into the program by a process test in place of the
// C library's rand: the C library's own values for as many draws as the
// program compares with its copy of the generator, then each with its lowest
// bit flipped. A program that trusted its copy after comparing the first
// draws would print another permutation than the one these draws make.
//
// Built with VT_ALSO_RANDOM_R, it also defines random_r, passing each call on
// to the C library's: a library that replaces rand may define its neighbours
// too, and the program must still see that rand is not the C library's.
#include <dlfcn.h>

#include <cstdint>

#include "arrays/detail/config.h"

extern "C" int rand() {
  static const auto real = reinterpret_cast<int (*)()>(dlsym(RTLD_NEXT, "rand"));
  static int drawn = 0;
  const int value = real();
  return ++drawn <= vt::checked_draws ? value : value ^ 1;
}

#ifdef VT_ALSO_RANDOM_R
struct random_data;

extern "C" int random_r(random_data* buffer, std::int32_t* result) {
  static const auto real =
      reinterpret_cast<int (*)(random_data*, std::int32_t*)>(dlsym(RTLD_NEXT, "random_r"));
  return real(buffer, result);
}
#endif
