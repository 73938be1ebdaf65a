// The driver's tuning constants, each with its reason. Measured on the
// development machine: AMD EPYC family 26 (Zen 5), AVX-512, Linux with
// transparent huge pages; figures in bench/README.md.
#pragma once

#include <cstddef>

namespace vt {

// The listing's buffer: large enough that the writes cost little next to the
// formatting.
constexpr std::size_t listing_buffer_bytes = 1 << 16;

// Transparent huge pages on x86-64 are 2 MiB. The array is advised onto them
// because randomarr's swaps reach it at random, and with 4 KiB pages nearly
// every swap misses the TLB.
constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;

}  // namespace vt
