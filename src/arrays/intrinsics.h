// The x86-64 vector intrinsics, for the kernels that meet GCC 12's false
// warning: it reports the undefined vector that some AVX-512 intrinsics start
// from as if it were read (GCC bug 105593).
#pragma once

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#endif
