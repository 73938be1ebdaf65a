#include "arrays/detail/remainders.h"

#include "arrays/intrinsics.h"

namespace vt {

void remainders_scalar(int* values, std::int32_t count, const remainder_divider& d) {
  for (std::int32_t k = 0; k < count; ++k)
    values[k] = static_cast<int>(remainder_of(static_cast<std::uint32_t>(values[k]), d));
}

#if defined(__x86_64__)

__attribute__((target("avx512f"))) void remainders_avx512(int* values, std::int32_t count,
                                                          const remainder_divider& d) {
  constexpr std::int32_t lanes = 8;
  // vpmuludq multiplies the low 32 bits of each 64-bit lane into all 64, so
  // M * x mod 2^64 is M's low half times x plus M's high half times x moved
  // up by 32; and with F = M * x mod 2^64, the high half of F * d is the high
  // half of (F's high half times d, plus F's low half times d moved down by
  // 32), which cannot overflow 64 bits.
  const __m512i low_m = _mm512_set1_epi64(static_cast<long long>(d.reciprocal & 0xFFFFFFFFu));
  const __m512i high_m = _mm512_set1_epi64(static_cast<long long>(d.reciprocal >> 32));
  const __m512i divisor = _mm512_set1_epi64(static_cast<long long>(d.divisor));
  std::int32_t k = 0;
  for (; k + lanes <= count; k += lanes) {
    const __m512i x =
        _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k)));
    const __m512i fraction = _mm512_add_epi64(_mm512_mul_epu32(low_m, x),
                                              _mm512_slli_epi64(_mm512_mul_epu32(high_m, x), 32));
    const __m512i product =
        _mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(fraction, 32), divisor),
                         _mm512_srli_epi64(_mm512_mul_epu32(fraction, divisor), 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + k),
                        _mm512_cvtepi64_epi32(_mm512_srli_epi64(product, 32)));
  }
  remainders_scalar(values + k, count - k, d);
}

#endif

}  // namespace vt
