// The yardsticks the benchmarks hold the program's code against: ways the
// program does not take (each says how it differs), the floors below it, and
// entries into the program's own code where a benchmark needs another
// signature. The program's own functions are benchmarked as they are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

// A permutation of 1..count shuffled with a fixed seed, the same on every call:
// the benchmarks' input, like the program's first listing.
std::vector<std::int32_t> permutation(std::int32_t count);

// randomarr as literally stated: one call of the C library's rand, one
// remainder and one vt::swap per pass, where the program draws in blocks
// without rand's lock, ahead of the swaps. Same permutation as vt::randomarr.
void literal_randomarr(std::int32_t* values, std::int32_t count);

// Insertion sort as literally stated: each element is exchanged with its left
// neighbour while that neighbour is greater, here through a call of the
// program's own vt::swap kept out of line.
void exchange_insertion_sort(std::int32_t* values, std::int32_t count);

// The same exchanges through std::swap, which the compiler writes in line:
// each exchange then reloads what the one before it just stored.
void inline_exchange_insertion_sort(std::int32_t* values, std::int32_t count);

// The data-movement floor of insertion sort: for each element, a binary search
// for the place the linear scan would stop at (after the last neighbour not
// greater) and one memmove of the greater neighbours. Same result as
// vt::insertion_sort.
void binary_insertion_sort(std::int32_t* values, std::int32_t count);

// The program's direct distribution, vt::detail::distribute_directly, on any
// b: each element written straight into its store, as distribute does
// wherever it does not gather the elements in buffers.
void direct_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                       std::int32_t* counts, std::int32_t* stores, std::int32_t capacity);

// direct_distribute with each bucket found by a 64-bit division per element,
// as vt::detail::bucket_of did before its reciprocal.
void division_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                         std::int32_t* counts, std::int32_t* stores, std::int32_t capacity);

// What every distribution of arr[0, n) into b buckets does at the least: finds
// each element's bucket by the reciprocal and counts it there, writing no
// store. Leaves counts as vt::detail::distribute does.
void count_only_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                           std::int32_t* counts, std::int32_t* stores, std::int32_t capacity);

// count_only_distribute that also writes each element into its bucket's
// gathering buffer, as vt::detail::distribute does, and never copies a buffer
// to a store: the gathering's own cost, with no store written.
void scatter_only_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                             std::int32_t* counts, std::int32_t* stores, std::int32_t capacity);

// The 32-bit elements one page holds (sysconf's page size).
std::int32_t page_elements();

// The fewest pages that b stores of a permutation of 1..n can hold their
// elements in, faulted in by one write each: bucket i's count of elements
// from its store's start, on stores that begin on a page (stores must then be
// capacity elements apart, capacity a multiple of page_elements()). No element is
// written. The kernel's share of any distribution into fresh stores.
void pages_only_distribute(const std::int32_t* arr, std::int32_t n, std::int32_t b,
                           std::int32_t* counts, std::int32_t* stores, std::int32_t capacity);

// vt::write_listing's contract, written with one fprintf("%d ") per element.
bool printf_listing(std::FILE* out, const std::int32_t* values, std::int32_t count);

// vt::write_listing's contract, each element formatted with std::to_chars
// into a buffer of the program's size flushed with fwrite.
bool to_chars_listing(std::FILE* out, const std::int32_t* values, std::int32_t count);

}  // namespace bench
