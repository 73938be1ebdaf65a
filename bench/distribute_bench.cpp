// vt::detail::distribute against a 64-bit division per element, on the program's
// sizes. The stores are touched before timing, so page faults stay out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "comparators.h"
#include "engine/phases.h"

namespace {

using distribute_function = void (*)(const std::int32_t*, std::int32_t, std::int32_t, std::int32_t*,
                                     std::int32_t*, std::int32_t);

void run(benchmark::State& state, distribute_function distribute) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto b = static_cast<std::int32_t>(state.range(1));
  const std::vector<std::int32_t> arr = bench::permutation(n);
  // Each store needs room for n, but a permutation puts about n / b + 1 in each.
  const std::int32_t capacity = n / b + 2;
  std::vector<std::int32_t> stores(std::size_t(b) * std::size_t(capacity), 0);
  std::vector<std::int32_t> counts(static_cast<std::size_t>(b));
  for (auto _ : state) {
    std::fill(counts.begin(), counts.end(), 0);
    distribute(arr.data(), n, b, counts.data(), stores.data(), capacity);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_element"] =
      benchmark::Counter(double(n) * double(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({20000, 1})->Args({300000, 15})->Args({1000000, 1000})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(run, division, bench::division_distribute)->Apply(sizes);
BENCHMARK_CAPTURE(run, reciprocal, vt::detail::distribute)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
