#include <cstring>

#include "arrays/arrays.h"
#include "arrays/cpu.h"
#include "arrays/detail/config.h"
#include "arrays/detail/remainders.h"
#include "arrays/random_draw.h"

namespace vt {

void randomarr(std::int32_t* values, std::int32_t count) {
  if (count <= 0) return;  // also keeps count - 1 from overflowing
  for (std::int32_t i = 0; i < count; ++i) values[i] = i + 1;
  // Every pass draws its partner from the whole array, not from [0, n] as
  // Fisher-Yates would: the sequence of draws and swaps is the point. The
  // draws are made draw_batch at a time and each turned into its pass's
  // partner, draw % count (rand never returns a negative value, so the
  // unsigned remainder is the signed one). In a larger array the partners run
  // `lookahead` passes ahead of the swaps, but both go in pass order, so pass
  // n still swaps with the partner of the (count - n)th draw.
  const remainder_divider divider = make_remainder_divider(static_cast<std::uint32_t>(count));
  const auto remainders = isa_levels[int(detected_isa())].remainders;
  // At each batch's start partners[j] is the partner of pass n - j, n the next.
  int partners[lookahead + draw_batch];
  std::int32_t n = count - 1;
  if (count <= direct_max_count) {
    while (n >= 0) {
      const std::int32_t fetched = n + 1 < draw_batch ? n + 1 : draw_batch;
      random_draws(partners, fetched);
      remainders(partners, fetched, divider);
      for (std::int32_t j = 0; j < fetched; ++j, --n) swap(&values[partners[j]], &values[n]);
    }
    return;
  }
  random_draws(partners, lookahead);  // count > direct_max_count > lookahead
  remainders(partners, lookahead, divider);
  for (std::int32_t j = 0; j < lookahead; ++j) __builtin_prefetch(&values[partners[j]], 1);
  int* const ahead = partners + lookahead;
  for (std::int32_t left = count - lookahead; left > 0;) {
    const std::int32_t fetched = left < draw_batch ? left : draw_batch;
    random_draws(ahead, fetched);
    remainders(ahead, fetched, divider);
    left -= fetched;
    for (std::int32_t j = 0; j < fetched; ++j, --n) {
      __builtin_prefetch(&values[ahead[j]], 1);
      swap(&values[partners[j]], &values[n]);
    }
    std::memmove(partners, partners + fetched, sizeof partners[0] * lookahead);
  }
  for (std::int32_t j = 0; n >= 0; ++j, --n) swap(&values[partners[j]], &values[n]);
}

}  // namespace vt
