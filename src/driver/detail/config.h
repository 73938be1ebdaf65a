// The driver's tuning constants, each with its reason; the figures of those
// that were measured are in bench/README.md, under the heading each names.
// Measured on the development machine: AMD EPYC family 26 (Zen 5), AVX-512,
// Linux with transparent huge pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// The listing's buffer: large enough that the writes cost little next to the
// formatting.
constexpr std::size_t listing_buffer_bytes = 1 << 16;

// How far past the block being formatted the listing asks for the values:
// the loop reads the array once, straight through, and the lines it reads
// next are then on their way while it formats ("Listings").
constexpr std::uintptr_t prefetch_bytes = 2048;

// Transparent huge pages on x86-64 are 2 MiB. The array is advised onto them
// because randomarr's swaps reach it at random, and with 4 KiB pages nearly
// every swap misses the TLB ("Shuffle").
constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;

}  // namespace vt
