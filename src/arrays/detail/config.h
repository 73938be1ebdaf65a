// The arrays layer's tuning constants, each with its reason; the figures they
// were chosen by are in bench/README.md, under the heading each one names.
// Measured on the development machine: AMD EPYC family 26 (Zen 5) with
// AVX-512, 48 KiB of L1 data and 1 MiB of L2 cache per core (getconf
// LEVEL1_DCACHE_SIZE, LEVEL2_CACHE_SIZE), glibc 2.36. Each level's prefix for
// groups is in its entry of isa_levels (arrays/cpu.cpp).
#pragma once

#include <cstdint>

namespace vt {

// Blocks compared per trip of an insertion kernel's wide loop: four loads and
// four stores per branch, as memmove's loop has, with the compares folded
// into that one branch; with four the AVX2 kernel already outruns memmove.
constexpr std::int32_t wide_blocks = 4;

// The prefix length from which the AVX-512 kernel aligns its stores: an
// unaligned 64-byte store writes two lines, which costs on long shifts, and
// the aligning store costs on short ones ("Bucket sort").
constexpr std::int32_t aligned_stores_from = 4096;

// Passes of randomarr whose partners are drawn, and prefetched, ahead of
// their own swap, so that a partner's line has arrived when its swap comes;
// past 128 the gain stopped ("Shuffle").
constexpr std::int32_t lookahead = 128;

// Draws randomarr fetches per call of random_draws, and turns into partners
// in one run: enough to spread the calls' cost, few enough to stay in the
// first-level cache.
constexpr std::int32_t draw_batch = 256;

// Words the scalar draw of the copy of rand's generator makes in a row before
// it moves the generator's history back to the front of its buffer: enough
// that the move costs little a word, few enough to stay in the first-level
// cache.
constexpr std::int32_t generator_chunk = 256;

// Draws made by both rand and random_draws' copy of its generator, which must
// agree on all of them before the copy replaces rand: differing generators
// part at once, and 64 calls of rand cost about a microsecond.
constexpr int checked_draws = 64;

// Arrays of up to this many elements (512 KiB) fit the second-level cache of
// one core, where the swaps hit and drawing ahead only adds work: randomarr
// takes their passes one draw and one swap at a time.
constexpr std::int32_t direct_max_count = 1 << 17;
static_assert(direct_max_count > lookahead,
              "a drawn-ahead array has lookahead partners to draw first");

// The elements insert_groups places per pass: past 128 the binary searches
// and the group's own sort cost as much as the fewer moves save ("Bucket
// sort").
constexpr std::int32_t insertion_group = 128;

// The elements insert_groups_avx512 places per pass: its shifts compare as
// they move, with no binary search, so groups keep paying well past 128
// ("Bucket sort").
constexpr std::int32_t avx512_insertion_group = 512;

// The sorted prefix from which insert_groups_avx512 places twice as many per
// pass: 2^18 elements fill the 1 MiB second-level cache, and past it each
// pass streams the prefix from further out, so halving the passes pays for
// the longer sort of each group.
constexpr std::int32_t avx512_long_groups_from = 1 << 18;

}  // namespace vt
