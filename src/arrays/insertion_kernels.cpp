// The vector kernels of insertion_sort.
//
// Both rest on straight insertion's invariant: when values[i] is inserted,
// values[0, i) is sorted. The neighbours greater than `moving` in any block of
// that prefix are therefore the block's top lanes, and the one-at-a-time scan
// stops inside a block exactly when not every lane of it compares greater. So
// a kernel compares whole blocks below the hole (the index the next greater
// neighbour moves into), shifts every block that is greater throughout up by
// one, and finishes in the block where the scan stops with one blended store:
// its greater lanes shifted up, `moving` in the lane below them, the rest as
// they were. When fewer than one block's worth of elements lie below the
// hole, the plain loop finishes, so no load ever begins before values[0].
#include "arrays/insertion_kernels.h"

#if defined(VT_HAVE_X86_KERNELS)

#include <immintrin.h>

namespace vt {
namespace {

// Blocks compared per trip of the wide loop: four loads and four stores per
// branch, as memmove's loop has, with the compares folded into that one
// branch; with four the AVX2 kernel runs within 1.1 times memmove's floor
// (bench/README.md), so more would gain little.
constexpr std::int32_t wide_blocks = 4;

// The plain loop's last steps, for a hole within the first few elements.
void finish_scalar(std::int32_t* values, std::int32_t hole, std::int32_t moving) {
  for (; hole > 0 && moving < values[hole - 1]; --hole) values[hole] = values[hole - 1];
  values[hole] = moving;
}

__m128i load4(const std::int32_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
void store4(std::int32_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
// Lanes of `if_set` where mask is all ones, of `if_clear` elsewhere.
__m128i select4(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}
bool all_set4(__m128i mask) { return _mm_movemask_ps(_mm_castsi128_ps(mask)) == 0xF; }

// Moves values[i] (held in `moving`) down to its place in the sorted values[0, i).
void insert_sse2(std::int32_t* values, std::int32_t i, std::int32_t moving) {
  constexpr std::int32_t lanes = 4;
  const __m128i m = _mm_set1_epi32(moving);
  std::int32_t hole = i;
  for (; hole >= wide_blocks * lanes; hole -= wide_blocks * lanes) {
    std::int32_t* low = values + hole - wide_blocks * lanes;
    const __m128i a = load4(low), b = load4(low + lanes), c = load4(low + 2 * lanes),
                  d = load4(low + 3 * lanes);
    const __m128i all = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(a, m), _mm_cmpgt_epi32(b, m)),
                                      _mm_and_si128(_mm_cmpgt_epi32(c, m), _mm_cmpgt_epi32(d, m)));
    if (!all_set4(all)) break;
    store4(low + 1, a);
    store4(low + 1 + lanes, b);
    store4(low + 1 + 2 * lanes, c);
    store4(low + 1 + 3 * lanes, d);
  }
  for (; hole >= lanes; hole -= lanes) {
    std::int32_t* low = values + hole - lanes;
    const __m128i block = load4(low);
    const __m128i greater = _mm_cmpgt_epi32(block, m);
    if (!all_set4(greater)) {
      // values[hole - 3, hole]: lane k takes block lane k when that moves up,
      // `moving` when lane k + 1 is the lowest that moves, or keeps its value.
      const __m128i above = load4(low + 1);
      const __m128i top_lane = _mm_setr_epi32(0, 0, 0, -1);
      const __m128i filled = _mm_or_si128(_mm_cmpgt_epi32(above, m), top_lane);
      store4(low + 1, select4(filled, select4(greater, block, m), above));
      return;
    }
    store4(low + 1, block);
  }
  finish_scalar(values, hole, moving);
}

__attribute__((target("avx2"))) __m256i load8(const std::int32_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
__attribute__((target("avx2"))) void store8(std::int32_t* at, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}
__attribute__((target("avx2"))) bool all_set8(__m256i mask) {
  return _mm256_movemask_ps(_mm256_castsi256_ps(mask)) == 0xFF;
}

// insert_sse2 with eight lanes.
__attribute__((target("avx2"))) void insert_avx2(std::int32_t* values, std::int32_t i,
                                                 std::int32_t moving) {
  constexpr std::int32_t lanes = 8;
  const __m256i m = _mm256_set1_epi32(moving);
  std::int32_t hole = i;
  for (; hole >= wide_blocks * lanes; hole -= wide_blocks * lanes) {
    std::int32_t* low = values + hole - wide_blocks * lanes;
    const __m256i a = load8(low), b = load8(low + lanes), c = load8(low + 2 * lanes),
                  d = load8(low + 3 * lanes);
    const __m256i all =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(a, m), _mm256_cmpgt_epi32(b, m)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(c, m), _mm256_cmpgt_epi32(d, m)));
    if (!all_set8(all)) break;
    store8(low + 1, a);
    store8(low + 1 + lanes, b);
    store8(low + 1 + 2 * lanes, c);
    store8(low + 1 + 3 * lanes, d);
  }
  for (; hole >= lanes; hole -= lanes) {
    std::int32_t* low = values + hole - lanes;
    const __m256i block = load8(low);
    const __m256i greater = _mm256_cmpgt_epi32(block, m);
    if (!all_set8(greater)) {
      const __m256i above = load8(low + 1);
      const __m256i top_lane = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, -1);
      const __m256i filled = _mm256_or_si256(_mm256_cmpgt_epi32(above, m), top_lane);
      store8(low + 1, _mm256_blendv_epi8(above, _mm256_blendv_epi8(m, block, greater), filled));
      return;
    }
    store8(low + 1, block);
  }
  finish_scalar(values, hole, moving);
}

}  // namespace

void insertion_sort_sse2(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i) insert_sse2(values, i, values[i]);
}

__attribute__((target("avx2"))) void insertion_sort_avx2(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i) insert_avx2(values, i, values[i]);
}

bool avx2_available() { return __builtin_cpu_supports("avx2"); }

}  // namespace vt

#endif  // VT_HAVE_X86_KERNELS
