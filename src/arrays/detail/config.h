// The arrays layer's tuning constants, each with its reason. Measured on the
// development machine: AMD EPYC family 26 (Zen 5), AVX-512, 48 KiB L1 data
// and 1 MiB L2 cache per core (getconf LEVEL1_DCACHE_SIZE, LEVEL2_CACHE_SIZE),
// figures in bench/README.md. Each level's prefix for groups is in its entry
// of isa_levels (arrays/cpu.cpp).
#pragma once

#include <cstdint>

namespace vt {

// Blocks compared per trip of an insertion kernel's wide loop: four loads and
// four stores per branch, as memmove's loop has, with the compares folded
// into that one branch; with four the AVX2 kernel moves elements faster than
// memmove does, so more would gain little.
constexpr std::int32_t wide_blocks = 4;

// The prefix length from which the AVX-512 kernel aligns its stores. Each
// unaligned 64-byte store writes two cache lines, which costs on long shifts;
// the aligning store costs on short ones, where a pass stops after a few
// blocks and the next pass's first load waits for it.
constexpr std::int32_t aligned_stores_from = 4096;

// Passes of randomarr whose partners are drawn, and prefetched, ahead of
// their own swap; a power of two, so that the ring of drawn partners wraps
// with a mask. Drawn this far ahead, a partner's line has arrived by the time
// its swap comes, and up to this many misses are in flight at once. With the
// draws free of rand's lock, 32, 64, 128 and 256 took 77.8, 56.2, 45.9 and
// 45.1 ms on 10^7 elements.
constexpr std::int32_t lookahead = 128;

// Draws randomarr fetches per call of random_draws: enough to spread the
// call's cost, few enough to stay in the first-level cache.
constexpr std::int32_t draw_batch = 256;

// Draws made by both rand and random_draws' copy of its generator, which must
// agree on all of them before the copy replaces rand. Differing generators
// part at once; 64 calls of rand cost about a microsecond.
constexpr int checked_draws = 64;

// Arrays of up to this many elements (512 KiB) fit the second-level cache of
// one core, where the swaps hit and drawing ahead only adds work: randomarr
// takes their passes one draw and one swap at a time.
constexpr std::int32_t direct_max_count = 1 << 17;

// The elements insert_groups places per pass. Each element of the sorted
// prefix moves once per pass, so the moves fall about group / 2 times below
// pair insertion's: at 100,000 elements groups of 8, 32, 128 and 256 took 0.50,
// 0.24, 0.17 and 0.17 of the AVX-512 kernel's pairs; past 128 the binary
// searches and the sort of the group itself cost as much as they save.
constexpr std::int32_t insertion_group = 128;

}  // namespace vt
