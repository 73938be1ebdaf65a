#include "arrays/arrays.h"
#include "arrays/detail/config.h"
#include "arrays/random_draw.h"

namespace vt {
namespace {

// x % d for every 32-bit x, by one multiplication by a 64-bit reciprocal
// (Lemire, Kaser and Kurz, "Faster remainder by direct computation", 2019):
// with M = floor((2^64 - 1) / d) + 1, the remainder is the high half of
// (M * x mod 2^64) * d.
struct remainder_divider {
  std::uint64_t reciprocal;
  std::uint32_t divisor;
};

// The divider for d. Precondition: d >= 1.
remainder_divider make_remainder_divider(std::uint32_t d) { return {UINT64_MAX / d + 1, d}; }

// x % d.divisor.
std::uint32_t remainder_of(std::uint32_t x, const remainder_divider& d) {
  __extension__ typedef unsigned __int128 wide;
  const std::uint64_t fraction = d.reciprocal * x;
  return static_cast<std::uint32_t>((wide(fraction) * d.divisor) >> 64);
}

// The draws of the passes still to come, fetched draw_batch at a time, never
// more than `left` in all.
struct draw_buffer {
  int draws[draw_batch];
  std::int32_t next = draw_batch;  // draws[next] is the next pass's; draw_batch when empty
  std::int32_t left;               // draws not yet fetched
};

// The partner of the next pass: the next draw modulo count. rand never returns
// a negative value, so the unsigned remainder is the signed one. Precondition:
// a draw is left in buffer.
inline std::int32_t draw_partner(draw_buffer& buffer, const remainder_divider& count) {
  if (buffer.next == draw_batch) {
    const std::int32_t fetched = buffer.left < draw_batch ? buffer.left : draw_batch;
    buffer.next = draw_batch - fetched;  // the batch ends at draws[draw_batch)
    random_draws(buffer.draws + buffer.next, fetched);
    buffer.left -= fetched;
  }
  const auto draw = static_cast<std::uint32_t>(buffer.draws[buffer.next++]);
  return static_cast<std::int32_t>(remainder_of(draw, count));
}

}  // namespace

void randomarr(std::int32_t* values, std::int32_t count) {
  if (count <= 0) return;  // also keeps count - 1 from overflowing
  for (std::int32_t i = 0; i < count; ++i) values[i] = i + 1;
  // Every pass draws its partner from the whole array, not from [0, n] as
  // Fisher-Yates would: the sequence of draws and swaps is the point. In a
  // larger array the draws run `lookahead` passes ahead of the swaps, but both
  // go in pass order, so pass n still swaps with the partner of the
  // (count - n)th draw.
  const remainder_divider divider = make_remainder_divider(static_cast<std::uint32_t>(count));
  draw_buffer buffer;
  buffer.left = count;
  if (count <= direct_max_count) {
    for (std::int32_t n = count - 1; n >= 0; --n)
      swap(&values[draw_partner(buffer, divider)], &values[n]);
    return;
  }
  std::int32_t partners[lookahead];  // partners[(count - 1 - n) % lookahead] is pass n's
  for (std::int32_t j = 0; j < lookahead; ++j) {  // count > direct_max_count > lookahead
    partners[j] = draw_partner(buffer, divider);
    __builtin_prefetch(&values[partners[j]], 1);
  }
  std::int32_t slot = 0;
  for (std::int32_t n = count - 1; n >= 0; --n) {
    const std::int32_t k = partners[slot];
    if (n >= lookahead) {  // pass n - lookahead is still to come
      partners[slot] = draw_partner(buffer, divider);
      __builtin_prefetch(&values[partners[slot]], 1);
    }
    slot = (slot + 1) & (lookahead - 1);
    swap(&values[k], &values[n]);
  }
}

}  // namespace vt
