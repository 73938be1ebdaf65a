// The engine's tuning constants, each with its reason in a line; the figures
// behind them are in bench/README.md, "What each part does, and where it
// stops": Distribution for the gathering, The team's stack and memory for
// the rest. Measured on the development machine (AMD EPYC family 26, Zen 5,
// AVX-512, 1 MiB L2 cache per core). The team's figures, max_team_size and
// every constant after it, hold for the versions they were measured against,
// Debian 12's libgomp 12, libomp 14 and glibc 2.36; another version wants
// them measured again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::detail {

// Elements gathered per bucket before they go to its store: two cache lines,
// so that each TLB miss on a store's page serves two (one line was slower).
constexpr std::int32_t block_elements = 32;
constexpr std::size_t block_bytes = block_elements * sizeof(std::int32_t);
// stream_block copies whole 16-byte vectors to block-aligned places, the
// buffers are allocated block-aligned, and every store begins on a page.
static_assert((block_bytes & (block_bytes - 1)) == 0 && block_bytes % 16 == 0 &&
                  4096 % block_bytes == 0,
              "a block is a power of two of whole vectors that tiles a page");

// The bucket counts whose elements are gathered: from where direct writes
// into page-aligned stores start to evict each other's lines, to where the
// buffers, 128 bytes a bucket, outgrow the 1 MiB second-level cache.
constexpr std::int32_t fewest_gathered_buckets = 700;
constexpr std::int32_t most_gathered_buckets = 8192;
static_assert(fewest_gathered_buckets <= most_gathered_buckets, "the gathered range is not empty");

// The most threads one sort requests: far below the few tens of thousands
// where the runtime fails to create threads, and above any thread count a
// person would type.
constexpr std::int32_t max_team_size = 4096;
static_assert(max_team_size >= 1, "a team has at least its calling thread");

// The creating thread's stack that libgomp takes per new thread: what was
// measured, and half as much again.
constexpr std::uint64_t stack_bytes_per_thread = 192;

// The main thread's stack that the loader, the program's frames and
// libgomp's own take beside the threads' start data and what exec put there
// (stack_at_start): what was measured, and room for a sanitizer's frames.
constexpr std::uint64_t stack_reserved_bytes = 24 << 10;

// The memory one thread of the team writes: what was measured, its stack's
// pages and thread data and their page table, rounded up, and the kernel's
// own 16 KiB stack for the thread.
constexpr std::uint64_t libgomp_thread_resident_bytes = 32 << 10;
constexpr std::uint64_t libomp_thread_resident_bytes = 64 << 10;

// libomp's own mappings per thread besides its stack, what was measured
// rounded up, and the malloc arena each thread gets: glibc reserves 64 MiB
// of address space an arena, for at most 8 arenas a core.
constexpr std::uint64_t libomp_thread_data_bytes = 256 << 10;
constexpr std::uint64_t malloc_arena_bytes = std::uint64_t(64) << 20;
constexpr std::uint64_t malloc_arenas_per_core = 8;

}  // namespace vt::detail
