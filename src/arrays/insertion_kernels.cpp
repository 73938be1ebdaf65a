// The vector kernels of insertion_sort.
//
// All three rest on straight insertion's invariant: when values[i] is
// inserted, values[0, i) is sorted. The neighbours greater than `moving` in
// any block of that prefix are therefore the block's top lanes, and the
// one-at-a-time scan stops inside a block exactly when not every lane of it
// compares greater. So a kernel compares whole blocks below the hole (the
// index the next greater neighbour moves into), shifts every block that is
// greater throughout up by one, and finishes in the block where the scan stops
// with one blended store: its greater lanes shifted up, `moving` in the lane
// below them, the rest as they were. When fewer than one block's worth of
// elements lie below the hole, the plain loop finishes, so no load ever begins
// before values[0]; the AVX-512 kernel uses masked loads and stores instead
// (shift_greater_avx512).
#include "arrays/detail/insertion_kernels.h"

#include "arrays/detail/config.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vt {
namespace {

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

// store8 to an address that is a multiple of 32 bytes.
__attribute__((target("avx2"))) void store8_aligned(std::int32_t* at, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), v);
}

// Block lane k + offset in lane k, the top lane repeated where k + offset
// passes it.
__attribute__((target("avx2"))) __m256i lanes_from(__m256i block, int offset) {
  const __m256i index = _mm256_min_epi32(
      _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(offset)),
      _mm256_set1_epi32(7));
  return _mm256_permutevar8x32_epi32(block, index);
}

// Finishes shift_greater_avx2 in the block values[low, low + 8) where its scan
// stops (`greater` marks the lanes greater than `moving`, held in m in every
// lane) and returns the count of the elements not greater. One blended store,
// built from the block's lanes alone: lane k takes block lane k when that is
// greater, `moving` when block lane k + 1 is greater and lane k is not (lane
// 7's neighbour above is greater or free), and otherwise keeps block lane
// k + shift, the element already at its slot (with a shift of 2, the free slot
// below `moving` gets whatever the lane holds).
template <int shift>
__attribute__((target("avx2"))) std::int32_t finish_block(std::int32_t* values, std::int32_t* low,
                                                          __m256i block, __m256i greater,
                                                          __m256i m) {
  constexpr std::int32_t lanes = 8;
  const __m256i top_lane = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, -1);
  const __m256i takes_moving_or_more = _mm256_or_si256(lanes_from(greater, 1), top_lane);
  store8(low + shift,
         _mm256_blendv_epi8(lanes_from(block, shift), _mm256_blendv_epi8(m, block, greater),
                            takes_moving_or_more));
  const int moved =
      __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(greater))));
  return static_cast<std::int32_t>(low - values) + lanes - moved;
}

// Moves the elements of the sorted values[0, top) that are greater than
// `moving` up by `shift` (1 or 2) and writes `moving` just below the lowest of
// them; values[top, top + shift) are free on entry. Returns the count p of the
// elements not greater: `moving` lands at p + shift - 1, and with a shift of
// 2 the slot p is left free.
//
// The stores are aligned to 32 bytes, which a store of shifted data otherwise
// never is (an unaligned one that crosses a cache line costs a second store
// cycle): a first store, blended with the elements in place, moves only the
// few elements above the alignment boundary and rewrites those below it with
// their own values, so the loads below still see the elements as they were.
template <int shift>
__attribute__((target("avx2"))) std::int32_t shift_greater_avx2(std::int32_t* values,
                                                                std::int32_t top,
                                                                std::int32_t moving) {
  constexpr std::int32_t lanes = 8;
  const __m256i m = _mm256_set1_epi32(moving);
  if (top >= lanes) {
    std::int32_t* low = values + top - lanes;
    const __m256i block = load8(low);
    const __m256i greater = _mm256_cmpgt_epi32(block, m);
    if (!all_set8(greater)) return finish_block<shift>(values, low, block, greater, m);
    // Elements above the boundary that the aligned stores below start from.
    const auto above = static_cast<std::int32_t>(
        reinterpret_cast<std::uintptr_t>(values + top + shift) % 32 / sizeof(std::int32_t));
    const __m256i moves =
        _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(7 - above));
    store8(low + shift, _mm256_blendv_epi8(lanes_from(block, shift), block, moves));
    top -= above;
  }
  for (; top >= wide_blocks * lanes; top -= wide_blocks * lanes) {
    std::int32_t* low = values + top - wide_blocks * lanes;
    const __m256i a = load8(low), b = load8(low + lanes), c = load8(low + 2 * lanes),
                  d = load8(low + 3 * lanes);
    const __m256i all =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(a, m), _mm256_cmpgt_epi32(b, m)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(c, m), _mm256_cmpgt_epi32(d, m)));
    if (!all_set8(all)) break;
    store8_aligned(low + shift + 3 * lanes, d);
    store8_aligned(low + shift + 2 * lanes, c);
    store8_aligned(low + shift + lanes, b);
    store8_aligned(low + shift, a);
  }
  for (; top >= lanes; top -= lanes) {
    std::int32_t* low = values + top - lanes;
    const __m256i block = load8(low);
    const __m256i greater = _mm256_cmpgt_epi32(block, m);
    if (!all_set8(greater)) return finish_block<shift>(values, low, block, greater, m);
    store8_aligned(low + shift, block);
  }
  for (; top > 0 && moving < values[top - 1]; --top) values[top + shift - 1] = values[top - 1];
  values[top + shift - 1] = moving;
  return top;
}

// Finishes shift_greater_avx512 where its scan stops, in the `blocks` blocks
// of sixteen from low: the lanes marked in greater[k] move up by `shift`, and
// `moving` goes just below them. The greater lanes form the top of the `held`
// elements the blocks hold from low, since those are sorted, and each block's
// go with one masked store, which writes no other lane, so the blocks need no
// test of where the scan stops. Returns the count of the elements not greater.
// Precondition: every block was loaded before.
template <int blocks>
__attribute__((target("avx512f"))) std::int32_t finish_blocks_avx512(
    std::int32_t* values, std::int32_t* low, const __m512i (&block)[blocks],
    const __mmask16 (&greater)[blocks], std::int32_t held, std::int32_t moving,
    std::int32_t shift) {
  int moved = 0;
  for (int k = 0; k < blocks; ++k) {
    _mm512_mask_storeu_epi32(low + 16 * k + shift, greater[k], block[k]);
    moved += __builtin_popcount(static_cast<unsigned>(greater[k]));
  }
  const auto not_greater = static_cast<std::int32_t>(low - values) + held - moved;
  values[not_greater + shift - 1] = moving;
  return not_greater;
}

// shift_greater_avx2's contract, sixteen elements at a time with AVX-512, for
// any shift of 1 or more (the pairs' 1 and 2, a group's up to its size). On
// a prefix of aligned_stores_from elements or more, the stores are aligned to
// 64 bytes behind a first masked store of the elements above the boundary.
// Where the scan stops, the trip's four blocks are finished with masked stores
// (finish_blocks_avx512), without the block-by-block search whose exit the
// processor would mispredict a second time. Below 64 elements, masked loads
// take what lies below the top, so no load begins before values[0] and no
// plain loop is needed.
__attribute__((target("avx512f"), always_inline)) inline std::int32_t shift_greater_avx512(
    std::int32_t* values, std::int32_t top, std::int32_t moving, std::int32_t shift) {
  constexpr std::int32_t lanes = 16;
  constexpr __mmask16 every_lane = 0xFFFF;
  const __m512i m = _mm512_set1_epi32(moving);
  if (top >= lanes) {
    std::int32_t* low = values + top - lanes;
    const __m512i block[1] = {_mm512_loadu_si512(low)};
    const __mmask16 greater[1] = {_mm512_cmpgt_epi32_mask(block[0], m)};
    if (greater[0] != every_lane)
      return finish_blocks_avx512<1>(values, low, block, greater, lanes, moving, shift);
    if (top >= aligned_stores_from) {
      // Elements above the boundary that the aligned stores below start from.
      const auto above = static_cast<std::int32_t>(
          reinterpret_cast<std::uintptr_t>(values + top + shift) % 64 / sizeof(std::int32_t));
      _mm512_mask_storeu_epi32(low + shift, static_cast<__mmask16>(every_lane << (lanes - above)),
                               block[0]);
      top -= above;
    } else {
      _mm512_storeu_si512(low + shift, block[0]);
      top -= lanes;
    }
  }
  __m512i block[4];
  __mmask16 greater[4];
  for (; top >= 4 * lanes; top -= 4 * lanes) {
    std::int32_t* low = values + top - 4 * lanes;
    for (int k = 0; k < 4; ++k) {
      block[k] = _mm512_loadu_si512(low + lanes * k);
      greater[k] = _mm512_cmpgt_epi32_mask(block[k], m);
    }
    if ((greater[0] & greater[1] & greater[2] & greater[3]) != every_lane)
      return finish_blocks_avx512<4>(values, low, block, greater, 4 * lanes, moving, shift);
    for (int k = 3; k >= 0; --k) _mm512_storeu_si512(low + shift + lanes * k, block[k]);
  }
  // values[0, top), top < 64, in the low lanes of four blocks; the lanes at
  // and past top are zero and never counted greater.
  for (int k = 0; k < 4; ++k) {
    const std::int32_t filled = std::min(std::max(top - lanes * k, 0), lanes);
    const auto below = static_cast<__mmask16>((1u << filled) - 1);
    block[k] = _mm512_maskz_loadu_epi32(below, values + lanes * k);
    greater[k] = static_cast<__mmask16>(_mm512_cmpgt_epi32_mask(block[k], m) & below);
  }
  return finish_blocks_avx512<4>(values, values, block, greater, top, moving, shift);
}

// shift_greater_avx512 by a fixed shift, for insert_pairs.
template <int shift>
__attribute__((target("avx512f"))) std::int32_t shift_greater_avx512_by(std::int32_t* values,
                                                                        std::int32_t top,
                                                                        std::int32_t moving) {
  return shift_greater_avx512(values, top, moving, shift);
}

// Pair insertion: values[i] and values[i + 1] go in together. The greater of
// the two moves its greater neighbours up by two in one pass, the lesser
// moves those between the two up by one in a second pass from where the first
// stopped, so each element moves at most once per pair: about two thirds of
// the moves of two single insertions, for the same sorted result. Written in
// line into each kernel, so that the kernel's instruction set, which its
// shifts need to be inlined, is the loop's too.
template <std::int32_t (*shift_by_one)(std::int32_t*, std::int32_t, std::int32_t),
          std::int32_t (*shift_by_two)(std::int32_t*, std::int32_t, std::int32_t)>
__attribute__((always_inline)) inline void insert_pairs(std::int32_t* values, std::int32_t count) {
  std::int32_t i = 1;
  for (; i + 2 <= count; i += 2) {
    const std::int32_t first = values[i], second = values[i + 1];
    const std::int32_t greater = first > second ? first : second;
    const std::int32_t lesser = first > second ? second : first;
    shift_by_one(values, shift_by_two(values, i, greater), lesser);
  }
  if (i < count) shift_by_one(values, i, values[i]);
}

}  // namespace

void insertion_sort_sse2(std::int32_t* values, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i) insert_sse2(values, i, values[i]);
}

__attribute__((target("avx2"))) void insertion_sort_avx2(std::int32_t* values, std::int32_t count) {
  insert_pairs<shift_greater_avx2<1>, shift_greater_avx2<2>>(values, count);
}

__attribute__((target("avx512f"))) void insertion_sort_avx512(std::int32_t* values,
                                                              std::int32_t count) {
  insert_pairs<shift_greater_avx512_by<1>, shift_greater_avx512_by<2>>(values, count);
}

__attribute__((target("avx512f"))) void insert_groups_avx512(std::int32_t* values,
                                                             std::int32_t sorted,
                                                             std::int32_t count) {
  std::int32_t held[2 * avx512_insertion_group];
  for (std::int32_t top = std::max(sorted, 1); top < count;) {
    const std::int32_t group =
        top < avx512_long_groups_from ? avx512_insertion_group : 2 * avx512_insertion_group;
    const std::int32_t taken = std::min(group, count - top);
    std::memcpy(held, values + top, std::size_t(taken) * sizeof *values);
    insertion_sort_avx512(held, taken);
    // values[0, end) holds the prefix's elements not yet moved, and the
    // k + 1 slots above it are free for held[0, k].
    std::int32_t end = top;
    for (std::int32_t k = taken - 1; k >= 0; --k)
      end = shift_greater_avx512(values, end, held[k], k + 1);
    top += taken;
  }
}

}  // namespace vt

#endif  // __x86_64__
