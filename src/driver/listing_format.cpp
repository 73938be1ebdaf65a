#include <algorithm>
#include <cstdint>
#include <cstring>

#include "arrays/intrinsics.h"
#include "driver/detail/config.h"
#include "driver/listing.h"

namespace vt {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the digits are assembled in a register whose low byte is written first");

// "-2147483648 " is the longest element text, and no element writes further
// than that past its start (a shorter one writes eight digit bytes, then its
// space over the byte after its digits).
constexpr std::size_t longest_element_text = 12;

// '0' in every byte.
constexpr std::uint64_t ascii_zeros = 0x3030303030303030;

constexpr std::uint32_t eight_digit_bound = 100000000;

// The eight decimal digits of magnitude < 10^8, leading zeros included, as
// the byte values 0..9 with the first digit in the low byte. Computed in lanes
// of one 64-bit register: two 4-digit halves, then four 2-digit pairs, then
// eight digits. Each step divides every lane at once by a multiplication and
// a shift that is exact over the lane's range (x * 10486 >> 20 is x / 100 for
// x < 10^4, x * 103 >> 10 is x / 10 for x < 100); no product reaches into the
// next lane, and the masks drop what a shift brings down from it.
std::uint64_t eight_digits(std::uint32_t magnitude) {
  const std::uint64_t halves = std::uint64_t(magnitude / 10000) | std::uint64_t(magnitude % 10000)
                                                                      << 32;
  const std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007F;
  const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000F;
  return tens | (pairs - tens * 10) << 8;
}

// Writes the value whose eight digits (as eight_digits gives them) are
// `digits`, followed by a space, at out without its leading zeros, and
// returns the end of what it wrote. The leading zero digits are the low zero
// bytes (the top byte is forced on so that 0 keeps one digit): they are
// shifted out, all eight bytes written, and the space overwrites the first
// one past the digits. Writes nine bytes from out.
char* write_eight_digits(std::uint64_t digits, char* out) {
  const int leading_zeros = __builtin_ctzll(digits | std::uint64_t(1) << 56) / 8;
  const std::uint64_t text = (digits + ascii_zeros) >> (8 * leading_zeros);
  std::memcpy(out, &text, 8);
  out += 8 - leading_zeros;
  *out = ' ';
  return out + 1;
}

// Writes value as "%d " would at out and returns the end of what it wrote.
// May write up to longest_element_text bytes from out.
char* format_element(std::int32_t value, char* out) {
  auto magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  if (value < 0) *out++ = '-';
  if (magnitude >= eight_digit_bound) {
    // Nine or ten digits: the leading one or two, then eight in full.
    const std::uint32_t top = magnitude / eight_digit_bound;  // 1..42
    if (top >= 10) *out++ = static_cast<char>('0' + top / 10);
    *out++ = static_cast<char>('0' + top % 10);
    const std::uint64_t text = eight_digits(magnitude % eight_digit_bound) + ascii_zeros;
    std::memcpy(out, &text, 8);
    out[8] = ' ';
    return out + 9;
  }
  return write_eight_digits(eight_digits(magnitude), out);
}

// The elements formatted per step of a block formatter: the eight 32-bit
// lanes of an AVX2 register. And the most bytes such a step writes from
// where it starts: eight of the longest texts one at a time, or the
// avx512vbmi2 level's wide block, a 64-byte store past the texts of its
// first four values, nine bytes each.
constexpr std::int32_t block_elements = 8;
constexpr std::size_t longest_block_write =
    std::max<std::size_t>(block_elements * longest_element_text, 4 * 9 + 64);
static_assert(listing_buffer_bytes > longest_block_write,
              "a block's writes fit the buffer once it is flushed");

// Formats values[0, block_elements) at out, one element after the other;
// returns the end of what it wrote.
char* format_block_scalar(const std::int32_t* values, char* out) {
  for (std::int32_t k = 0; k < block_elements; ++k) out = format_element(values[k], out);
  return out;
}

// The listing's loop over any block formatter: whole blocks through
// format_block, the last few elements one at a time, flushing the buffer to
// out whenever the next block might not fit. Inlined into each caller, so
// that each formatter is inlined into its own loop.
template <char* (*format_block)(const std::int32_t*, char*)>
__attribute__((always_inline)) inline bool write_blocks(std::FILE* out, const std::int32_t* values,
                                                        std::int32_t count) {
  static char buffer[listing_buffer_bytes];  // static: 64 KiB would overflow a small stack
  char* const flush_mark = buffer + listing_buffer_bytes - longest_block_write;
  char* cursor = buffer;
  std::int32_t i = 0;
  for (; i + block_elements <= count; i += block_elements) {
    // An address, not a pointer: it may lie past the array, which a
    // prefetch never faults on.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(values + i) +
                                                     prefetch_bytes));
    cursor = format_block(values + i, cursor);
    if (cursor >= flush_mark) {
      const auto length = static_cast<std::size_t>(cursor - buffer);
      if (std::fwrite(buffer, 1, length, out) != length) return false;
      cursor = buffer;
    }
  }
  for (; i < count; ++i) cursor = format_element(values[i], cursor);
  *cursor++ = '\n';
  const auto length = static_cast<std::size_t>(cursor - buffer);
  return std::fwrite(buffer, 1, length, out) == length;
}

#if defined(__x86_64__)

// format_block_avx2 for eight values in [0, 10^4): four digits each, so that
// each value's text fits one 32-bit lane and the eight go through the steps
// at 100 and at 10 in one register, with no split at 10^4. An element's text
// with its space is then up to five bytes: every value writes its space at
// its fifth byte as well.
__attribute__((target("avx2"))) char* format_short_block_avx2(__m256i v, char* out) {
  const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(5243)), 3);
  const __m256i rest = _mm256_sub_epi16(v, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100)));
  const __m256i pairs = _mm256_or_si256(hundreds, _mm256_slli_epi32(rest, 16));
  const __m256i tens = _mm256_srli_epi16(_mm256_mullo_epi16(pairs, _mm256_set1_epi16(103)), 10);
  const __m256i ones = _mm256_sub_epi16(pairs, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
  const __m256i digits =
      _mm256_add_epi8(_mm256_or_si256(tens, _mm256_slli_epi16(ones, 8)), _mm256_set1_epi8('0'));
  __m256i length = _mm256_set1_epi32(1);
  for (std::int32_t power = 10; power < 10000; power *= 10)
    length = _mm256_sub_epi32(length, _mm256_cmpgt_epi32(v, _mm256_set1_epi32(power - 1)));
  const __m256i zero_bits = _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(4), length), 3);
  const __m256i text =
      _mm256_or_si256(_mm256_srlv_epi32(digits, zero_bits),
                      _mm256_sllv_epi32(_mm256_set1_epi32(' '), _mm256_slli_epi32(length, 3)));
  alignas(32) std::uint32_t texts[block_elements];
  alignas(32) std::int32_t steps[block_elements];
  _mm256_store_si256(reinterpret_cast<__m256i*>(texts), text);
  _mm256_store_si256(reinterpret_cast<__m256i*>(steps),
                     _mm256_add_epi32(length, _mm256_set1_epi32(1)));
  for (int k = 0; k < block_elements; ++k) {
    std::memcpy(out, &texts[k], 4);
    out[4] = ' ';
    out += steps[k];
  }
  return out;
}

// Formats values[0, block_elements) at out when every one lies in
// [0, 10^8), and one at a time otherwise; returns the end of what it wrote.
// The eight texts are made at once, in the steps eight_digits and
// write_eight_digits take for one: each 32-bit lane is split at 10^4
// (v * ceil(2^40 / 10^4) >> 40 is v / 10^4 for v < 2^27), each 16-bit half
// at 100 (x * 5243 >> 19 is x / 100 for x < 43699), and each 2-digit pair at
// 10 (x * 103 >> 10). The interleave that puts each value's eight digit bytes
// in one 64-bit lane, first digit lowest, works within each 128-bit half, so
// the values' lanes come out in the order 0, 1, 4, 5, 2, 3, 6, 7. An
// eight-digit value's space falls past its lane: every value writes a space
// at its ninth byte as well, which the next value overwrites when the value
// is shorter. Writes nine bytes from out per value.
__attribute__((target("avx2"))) char* format_block_avx2(const std::int32_t* values, char* out) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
  const __m256i in_range =
      _mm256_and_si256(_mm256_cmpgt_epi32(v, _mm256_set1_epi32(-1)),
                       _mm256_cmpgt_epi32(_mm256_set1_epi32(eight_digit_bound), v));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(in_range)) != 0xFF)
    return format_block_scalar(values, out);
  const __m256i short_values = _mm256_cmpgt_epi32(_mm256_set1_epi32(10000), v);
  if (_mm256_movemask_ps(_mm256_castsi256_ps(short_values)) == 0xFF)
    return format_short_block_avx2(v, out);

  const __m256i by_10000 = _mm256_set1_epi64x(109951163);  // ceil(2^40 / 10^4)
  const __m256i high_even = _mm256_srli_epi64(_mm256_mul_epu32(v, by_10000), 40);
  const __m256i high_odd =
      _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), by_10000), 40);
  const __m256i high = _mm256_or_si256(high_even, _mm256_slli_epi64(high_odd, 32));
  const __m256i low = _mm256_sub_epi32(v, _mm256_mullo_epi32(high, _mm256_set1_epi32(10000)));
  const __m256i halves =
      _mm256_or_si256(high, _mm256_slli_epi32(low, 16));  // 16-bit lanes: high, low
  const __m256i hundreds =
      _mm256_srli_epi16(_mm256_mulhi_epu16(halves, _mm256_set1_epi16(5243)), 3);
  const __m256i rest =
      _mm256_sub_epi16(halves, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100)));
  const __m256i pairs[2] = {_mm256_unpacklo_epi16(hundreds, rest),
                            _mm256_unpackhi_epi16(hundreds, rest)};

  // The digit count, 1 for 0, in each 32-bit lane.
  __m256i length = _mm256_set1_epi32(1);
  for (std::int32_t power = 10; power < std::int32_t(eight_digit_bound); power *= 10)
    length = _mm256_sub_epi32(length, _mm256_cmpgt_epi32(v, _mm256_set1_epi32(power - 1)));
  // Bits to shift out (the leading zeros) and to shift the space in by, in
  // the 64-bit lanes of the texts.
  const __m256i zero_bits = _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(8), length), 3);
  const __m256i digit_bits = _mm256_slli_epi32(length, 3);
  const __m256i none = _mm256_setzero_si256();
  const __m256i zero_shift[2] = {_mm256_unpacklo_epi32(zero_bits, none),
                                 _mm256_unpackhi_epi32(zero_bits, none)};
  const __m256i space_shift[2] = {_mm256_unpacklo_epi32(digit_bits, none),
                                  _mm256_unpackhi_epi32(digit_bits, none)};

  alignas(32) std::uint64_t texts[block_elements];
  alignas(32) std::int32_t steps[block_elements];  // each text's length with its space
  _mm256_store_si256(reinterpret_cast<__m256i*>(steps),
                     _mm256_add_epi32(length, _mm256_set1_epi32(1)));
  for (int k = 0; k < 2; ++k) {
    const __m256i tens =
        _mm256_srli_epi16(_mm256_mullo_epi16(pairs[k], _mm256_set1_epi16(103)), 10);
    const __m256i ones =
        _mm256_sub_epi16(pairs[k], _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    const __m256i digits =
        _mm256_add_epi8(_mm256_or_si256(tens, _mm256_slli_epi16(ones, 8)), _mm256_set1_epi8('0'));
    const __m256i text =
        _mm256_or_si256(_mm256_srlv_epi64(digits, zero_shift[k]),
                        _mm256_sllv_epi64(_mm256_set1_epi64x(' '), space_shift[k]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(texts) + k, text);
  }
  constexpr int lane_of_value[block_elements] = {0, 1, 4, 5, 2, 3, 6, 7};
  for (int k = 0; k < block_elements; ++k) {
    std::memcpy(out, &texts[lane_of_value[k]], 8);
    out[8] = ' ';
    out += steps[k];
  }
  return out;
}

__attribute__((target("avx2"))) bool write_listing_avx2(std::FILE* out, const std::int32_t* values,
                                                        std::int32_t count) {
  return write_blocks<format_block_avx2>(out, values, count);
}

constexpr std::uint32_t seven_digit_bound = 10000000;

// The instructions format_block_avx512vbmi2 is written for: AVX-512's
// 16-bit lanes and masks of 64 bits (AVX512BW) and its byte compress
// (AVX512_VBMI2).
#define VT_TARGET_AVX512VBMI2 __attribute__((target("avx512f,avx512bw,avx512vbmi2")))

// The eight decimal digits of each 64-bit lane of v (each below 10^8),
// leading zeros included, as the bytes 0..9 of its lane, first digit lowest:
// split as format_block_avx2 splits them, at 10^4 into the lane's two 32-bit
// halves, then at 100 and at 10 in 16-bit lanes.
VT_TARGET_AVX512VBMI2 __m512i eight_digits_avx512(__m512i v) {
  const __m512i high = _mm512_srli_epi64(_mm512_mul_epu32(v, _mm512_set1_epi64(109951163)), 40);
  const __m512i low = _mm512_sub_epi64(v, _mm512_mul_epu32(high, _mm512_set1_epi64(10000)));
  const __m512i halves = _mm512_or_si512(high, _mm512_slli_epi64(low, 32));
  const __m512i hundreds =
      _mm512_srli_epi16(_mm512_mulhi_epu16(halves, _mm512_set1_epi16(5243)), 3);
  const __m512i rest =
      _mm512_sub_epi16(halves, _mm512_mullo_epi16(hundreds, _mm512_set1_epi16(100)));
  const __m512i pairs = _mm512_or_si512(hundreds, _mm512_slli_epi32(rest, 16));
  const __m512i tens = _mm512_srli_epi16(_mm512_mullo_epi16(pairs, _mm512_set1_epi16(103)), 10);
  const __m512i ones = _mm512_sub_epi16(pairs, _mm512_mullo_epi16(tens, _mm512_set1_epi16(10)));
  return _mm512_or_si512(tens, _mm512_slli_epi16(ones, 8));
}

// The bytes to keep of a register of texts `width` bytes wide each: from
// each text's first digit that is not a leading zero through its space.
// Bit k of `shown` is set where byte k is not '0', last_digits marks each
// text's last digit, kept even when it is '0', and `texts` clears the bytes
// past each text's space. Each text's group of bits then has a bit set, so
// subtracting 1 from every group borrows within the group, and
// group | ~(group - 1) sets the group's lowest set bit and every bit above it.
template <int width>
std::uint64_t kept_bytes(std::uint64_t shown, std::uint64_t last_digits, std::uint64_t texts) {
  constexpr std::uint64_t group_ones = ~std::uint64_t(0) / ((std::uint64_t(1) << width) - 1);
  const std::uint64_t marked = shown | last_digits;
  return (marked | ~(marked - group_ones)) & texts;
}

// format_block_avx512vbmi2 for a block of values v with one of 10^7 or
// more: when every one lies below 10^8, each of four values takes a 16-byte
// lane, its eight digits and its space, and two compresses take four values
// each; one at a time otherwise. Out of line, so that the loop over blocks
// below 10^7 stays short. Writes 64 bytes from out and 64 from the end of
// its first four values' text (longest_block_write).
VT_TARGET_AVX512VBMI2 __attribute__((noinline)) char* format_wide_block_avx512vbmi2(
    __m512i v, const std::int32_t* values, char* out) {
  if (_mm512_cmplt_epu64_mask(v, _mm512_set1_epi64(eight_digit_bound)) != 0xFF)
    return format_block_scalar(values, out);
  const __m512i zeros = _mm512_set1_epi8('0');
  const __m512i text = _mm512_add_epi8(eight_digits_avx512(v), zeros);
  const __m512i spaces = _mm512_set1_epi64(' ');  // index 8 of the permutes: a space, then zeros
  const __m512i four_values[2] = {_mm512_setr_epi64(0, 8, 1, 8, 2, 8, 3, 8),
                                  _mm512_setr_epi64(4, 8, 5, 8, 6, 8, 7, 8)};
  for (const __m512i& index : four_values) {
    const __m512i texts = _mm512_permutex2var_epi64(text, index, spaces);
    const std::uint64_t kept = kept_bytes<16>(_cvtmask64_u64(_mm512_cmpneq_epi8_mask(texts, zeros)),
                                              0x0080008000800080, 0x01FF01FF01FF01FF);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(_cvtu64_mask64(kept), texts));
    out += __builtin_popcountll(kept);
  }
  return out;
}

// Formats values[0, block_elements) at out; returns the end of what it
// wrote. The eight values' digits are made at once in the 64-bit lanes of one
// register (eight_digits_avx512), and each value's text, with its space, is
// packed past its leading zeros by a byte compress and written by a 64-byte
// store. When every value lies below 10^7, a text with its space fits eight
// bytes: the first digit, 0, is shifted out of each lane, the space takes the
// lane's top byte, and one compress takes all eight; other blocks go to
// format_wide_block_avx512vbmi2. Writes 64 bytes from out, more for a wide
// block.
VT_TARGET_AVX512VBMI2 char* format_block_avx512vbmi2(const std::int32_t* values, char* out) {
  const __m512i v =
      _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values)));
  if (_mm512_cmplt_epu64_mask(v, _mm512_set1_epi64(seven_digit_bound)) != 0xFF)
    return format_wide_block_avx512vbmi2(v, values, out);
  const __m512i text = _mm512_add_epi8(_mm512_srli_epi64(eight_digits_avx512(v), 8),
                                       _mm512_set1_epi64(0x2030303030303030));
  const std::uint64_t kept =
      kept_bytes<8>(_cvtmask64_u64(_mm512_cmpneq_epi8_mask(text, _mm512_set1_epi8('0'))),
                    0x4040404040404040, ~std::uint64_t(0));
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(_cvtu64_mask64(kept), text));
  return out + __builtin_popcountll(kept);
}

VT_TARGET_AVX512VBMI2 bool write_listing_avx512vbmi2(std::FILE* out, const std::int32_t* values,
                                                     std::int32_t count) {
  return write_blocks<format_block_avx512vbmi2>(out, values, count);
}

#undef VT_TARGET_AVX512VBMI2

#endif  // __x86_64__

bool write_listing_scalar(std::FILE* out, const std::int32_t* values, std::int32_t count) {
  return write_blocks<format_block_scalar>(out, values, count);
}

// The listing at each level (arrays/cpu.h), in the levels' order.
struct level_listing {
  isa level;
  bool (*write)(std::FILE* out, const std::int32_t* values, std::int32_t count);
};
constexpr level_listing listings[] = {
    {isa::scalar, write_listing_scalar},  // one element at a time
#if defined(__x86_64__)
    {isa::sse2, write_listing_scalar},
    {isa::avx2, write_listing_avx2},  // eight elements at a time
    {isa::avx512, write_listing_avx2},
    {isa::avx512vbmi2, write_listing_avx512vbmi2},  // eight at a time, one byte compress
#endif
};
static_assert(one_entry_per_level(listings));

}  // namespace

bool write_listing_for(isa level, std::FILE* out, const std::int32_t* values, std::int32_t count) {
  return listings[int(level)].write(out, values, count);
}

}  // namespace vt
