#include "arrays/detail/additive_generator.h"

#include <cstring>

#include "arrays/intrinsics.h"

namespace vt {

void seed_with_one(additive_generator& g) {
  // glibc's srandom(1), numbered as one sequence: x[0] = 1 and 30 words of a
  // Park-Miller sequence after it, then x[31, 34) = x[0, 3), since the first
  // words glibc's ring reads as x[i - 3] are the seed's own. They end the
  // history, so that the scalar kernel goes on from them through the ten
  // rounds of words that glibc discards.
  constexpr int seeded = generator_degree + generator_separation;
  static_assert(seeded <= generator_history, "the seeded words fit the history");
  std::uint32_t* const x = g.words + generator_history - seeded;
  std::int64_t word = 1;
  x[0] = 1;
  for (int i = 1; i < generator_degree; ++i) {
    const std::int64_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    x[i] = static_cast<std::uint32_t>(word);
  }
  for (int i = generator_degree; i < seeded; ++i) x[i] = x[i - generator_degree];
  int discarded[generator_degree];
  for (int round = 0; round < 10; ++round) draw_scalar(g, discarded, generator_degree);
}

void draw_scalar(additive_generator& g, int* out, std::int32_t count) {
  std::uint32_t* const next = g.words + generator_history;
  while (count > 0) {
    const std::int32_t made = count < generator_chunk ? count : generator_chunk;
    // The last three words stay in registers: loaded back from memory, each
    // word would wait for the store of the word three before it.
    static_assert(generator_separation == 3, "three words are carried");
    std::uint32_t back1 = next[-1], back2 = next[-2], back3 = next[-3];
    for (std::int32_t k = 0; k < made; ++k) {
      const std::uint32_t word = next[k - generator_degree] + back3;
      back3 = back2;
      back2 = back1;
      back1 = word;
      next[k] = word;
      out[k] = static_cast<int>(word >> 1);
    }
    std::memmove(g.words, g.words + made, sizeof(std::uint32_t) * generator_history);
    out += made;
    count -= made;
  }
}

#if defined(__x86_64__)

namespace {

// Lanes s to s + 15 of low then high (valignd).
template <int s>
__attribute__((target("avx512f"))) inline __m512i lanes_from(__m512i low, __m512i high) {
  return _mm512_alignr_epi32(high, low, s);
}

// The sixteen words after c: with a = x[i - 48, i - 32), b = x[i - 32, i - 16)
// and c = x[i - 16, i), x[i, i + 16). Putting x[i - 3] = x[i - 6] + x[i - 34],
// then x[i - 6], ..., x[i - 15] likewise, into x[i] = x[i - 3] + x[i - 31]
// gives x[i] = x[i - 18] + x[i - 31] + x[i - 34] + x[i - 37] + ... + x[i - 46],
// whose terms all lie before the block for every lane of it.
__attribute__((target("avx512f"))) inline __m512i next_block(__m512i a, __m512i b, __m512i c) {
  const __m512i older = _mm512_add_epi32(
      _mm512_add_epi32(lanes_from<14>(a, b), lanes_from<11>(a, b)),
      _mm512_add_epi32(lanes_from<8>(a, b),
                       _mm512_add_epi32(lanes_from<5>(a, b), lanes_from<2>(a, b))));
  const __m512i recent = _mm512_add_epi32(lanes_from<14>(b, c), lanes_from<1>(b, c));
  return _mm512_add_epi32(older, recent);
}

}  // namespace

__attribute__((target("avx512f"))) void draw_avx512(additive_generator& g, int* out,
                                                    std::int32_t count) {
  if (count <= 0) return;
  constexpr std::int32_t lanes = 16;
  static_assert(generator_history == 3 * lanes, "the history is the three blocks a, b and c");
  __m512i a = _mm512_loadu_si512(g.words);
  __m512i b = _mm512_loadu_si512(g.words + lanes);
  __m512i c = _mm512_loadu_si512(g.words + 2 * lanes);
  std::int32_t k = 0;
  for (; k + lanes <= count; k += lanes) {
    const __m512i next = next_block(a, b, c);
    _mm512_storeu_si512(out + k, _mm512_srli_epi32(next, 1));
    a = b;
    b = c;
    c = next;
  }
  if (const std::int32_t left = count - k; left > 0) {
    const __m512i next = next_block(a, b, c);
    _mm512_mask_storeu_epi32(out + k, static_cast<__mmask16>((1u << left) - 1),
                             _mm512_srli_epi32(next, 1));
    // The history moves on by the `left` words drawn, not by the block.
    const __m512i from =
        _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                         _mm512_set1_epi32(left));
    a = _mm512_permutex2var_epi32(a, from, b);
    b = _mm512_permutex2var_epi32(b, from, c);
    c = _mm512_permutex2var_epi32(c, from, next);
  }
  _mm512_storeu_si512(g.words, a);
  _mm512_storeu_si512(g.words + lanes, b);
  _mm512_storeu_si512(g.words + 2 * lanes, c);
}

#endif

}  // namespace vt
