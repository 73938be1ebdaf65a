// The engine's tuning constants, each with its reason. Measured on the
// development machine: AMD EPYC family 26 (Zen 5), AVX-512, 1 MiB L2 cache per
// core (getconf LEVEL2_CACHE_SIZE), libgomp 12; figures in bench/README.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::detail {

// Elements gathered per bucket before they are written to its store: a block
// of two 64-byte cache lines, so that each translation of a store's page (a
// second-level TLB miss, once the buckets' pages outnumber its entries)
// serves two lines; blocks of one line measured slower.
constexpr std::int32_t block_elements = 32;
constexpr std::size_t block_bytes = block_elements * sizeof(std::int32_t);

// The bucket counts whose elements are gathered. The stores begin on pages
// (store_stride), so when they fill alike their current lines share one
// offset within a page, and with it the same few sets of every cache: direct
// writes into a thousand stores then evict each other's lines, and took 1.2
// times as long as on stores n elements apart, where gathering took 0.80 to
// 0.83 of that (distributing 10^6 elements, medians of interleaved runs); at
// 64 buckets direct writes cost no more than before and gathering 1.1 to 1.2
// times that, and 700 buckets still gathered faster. Above the most, the
// buffers, 128 bytes a bucket, outgrow the 1 MiB second-level cache: 0.85 to
// 0.88 at 8192 (1 MiB of buffers), 0.98 at 10000, 1.06 at 12000, 1.43 at
// 14000, on stores n elements apart.
constexpr std::int32_t fewest_gathered_buckets = 700;
constexpr std::int32_t most_gathered_buckets = 8192;

// The most threads one sort requests. The runtime here fails to create threads
// at a few tens of thousands; 4096 stays far below that while giving every
// bucket count a person would type as a thread count its own thread.
constexpr std::int32_t max_team_size = 4096;

// The creating thread's stack that libgomp takes per new thread: about 128
// bytes in libgomp 12 (a team of 512 needs an 80 KiB stack, one of 4096
// 528 KiB), with half as much again allowed for other versions.
constexpr std::uint64_t stack_bytes_per_thread = 192;

// The main thread's stack that the loader, the program's frames and
// libgomp's own take besides the threads' start data, once what exec put on
// it (stack_at_start) is counted apart: under 4 KiB measured; the rest is
// room for a sanitizer's larger frames and other runtimes.
constexpr std::uint64_t stack_reserved_bytes = 24 << 10;

// The memory one thread of the team writes, measured with VmRSS and VmPTE
// around regions of 2 to 512 threads (Debian 12, glibc 2.36): libgomp's
// threads 8.7 kB and a page of page table each, libomp's 29 kB and 8 kB.
// Each figure is rounded up and has the kernel's own 16 KiB stack for the
// thread added.
constexpr std::uint64_t libgomp_thread_resident_bytes = 32 << 10;
constexpr std::uint64_t libomp_thread_resident_bytes = 64 << 10;

// libomp's threads each map about 150 kB of their own besides the stack
// (measured as above), and each gets a malloc arena: glibc reserves 64 MiB of
// address space per arena, for at most 8 arenas per core.
constexpr std::uint64_t libomp_thread_data_bytes = 256 << 10;
constexpr std::uint64_t malloc_arena_bytes = std::uint64_t(64) << 20;
constexpr std::uint64_t malloc_arenas_per_core = 8;

}  // namespace vt::detail
