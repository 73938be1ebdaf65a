// vt::detail::distribute against its own direct path (distribute_directly: one write per element
// into its store, as it does outside the gathered bucket counts) and a 64-bit division per element,
// on the program's layout: b stores with room for n each, store_stride(n) elements (whole pages)
// apart, in the program's own mapping (map_stores); the yardsticks write stores n elements apart,
// as the program's lay before they began on pages, and "direct_on_pages" writes directly into the
// program's layout. "fresh" maps the stores anew for every iteration, so the first writes into each
// store's pages (page faults) are timed, as they are in the program; "touched" reuses one mapping,
// its pages already written. Two floors stand beside them: "count_only" finds and counts every
// element's bucket without writing a store, and "pages_only" faults in the fewest pages the stores'
// elements can lie in (on the program's layout, where none needs a page more than its elements
// fill) without writing an element. A fresh distribution costs at least about their sum.
// "scatter_only" also writes each element into its gathering buffer and never a store, and
// "packed" runs distribute on stores laid the fewest pages apart, which share their page tables.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "comparators.h"
#include "engine/detail/steps.h"

namespace {

using distribute_function = void (*)(const std::int32_t*, std::int32_t, std::int32_t, std::int32_t*,
                                     std::int32_t*, std::int32_t);

// Where the stores lie: store_stride(n) elements apart as in the program (a
// whole number of pages), n apart, as the program's stores lay before they
// began on pages, or packed: the fewest whole pages apart that a permutation's
// buckets fit in, ceil(n / b) elements each, so that the stores' pages lie
// together and share their page-table pages.
enum class stride { program, n_apart, packed };

// The elements from one store's start to the next in `layout`.
std::int32_t stride_of(stride layout, std::int32_t n, std::int32_t b) {
  if (layout == stride::n_apart) return n;
  if (layout == stride::program) return vt::store_stride(n);
  return vt::store_stride((n + b - 1) / b);
}

void run(benchmark::State& state, distribute_function distribute, bool fresh,
         stride layout = stride::program) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto b = static_cast<std::int32_t>(state.range(1));
  const std::vector<std::int32_t> arr = bench::permutation(n);
  const std::int32_t capacity = stride_of(layout, n, b);
  const std::size_t bytes = std::size_t(b) * std::size_t(capacity) * sizeof(std::int32_t);
  std::vector<std::int32_t> counts(static_cast<std::size_t>(b));
  std::int32_t* stores = vt::detail::map_stores(bytes);
  if (stores == nullptr) return state.SkipWithError("cannot map the stores");
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      munmap(stores, bytes);
      stores = vt::detail::map_stores(bytes);
      if (stores == nullptr) return state.SkipWithError("cannot map the stores");
      state.ResumeTiming();
    }
    std::fill(counts.begin(), counts.end(), 0);
    distribute(arr.data(), n, b, counts.data(), stores, capacity);
    benchmark::ClobberMemory();
  }
  munmap(stores, bytes);
  state.counters["ns_per_element"] =
      benchmark::Counter(double(n) * double(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({20000, 1})
      ->Args({300000, 15})
      ->Args({1000000, 64})
      ->Args({1000000, 1000})
      ->Args({10000000, 2000})
      ->Args({10000000, 8192})  // the most buckets gathered (engine/detail/config.h)
      ->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(run, fresh_division, bench::division_distribute, true, stride::n_apart)
    ->Apply(sizes);
BENCHMARK_CAPTURE(run, fresh_direct, bench::direct_distribute, true, stride::n_apart)->Apply(sizes);
BENCHMARK_CAPTURE(run, fresh_direct_on_pages, bench::direct_distribute, true)->Apply(sizes);
BENCHMARK_CAPTURE(run, fresh_distribute, vt::detail::distribute, true)->Apply(sizes);
BENCHMARK_CAPTURE(run, fresh_pages_only, bench::pages_only_distribute, true)->Apply(sizes);
BENCHMARK_CAPTURE(run, touched_count_only, bench::count_only_distribute, false)->Apply(sizes);
BENCHMARK_CAPTURE(run, touched_direct, bench::direct_distribute, false, stride::n_apart)
    ->Apply(sizes);
BENCHMARK_CAPTURE(run, touched_distribute, vt::detail::distribute, false)->Apply(sizes);
BENCHMARK_CAPTURE(run, touched_scatter_only, bench::scatter_only_distribute, false)->Apply(sizes);
BENCHMARK_CAPTURE(run, touched_distribute_packed, vt::detail::distribute, false, stride::packed)
    ->Apply(sizes);
BENCHMARK_CAPTURE(run, fresh_distribute_packed, vt::detail::distribute, true, stride::packed)
    ->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
