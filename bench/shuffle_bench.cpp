// randomarr against the literal shuffle, one rand call and one swap per pass.
// Both draw from the C library's rand, whose sequence simply goes on from one
// iteration to the next: the cost of a draw does not depend on its value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "arrays/arrays.h"
#include "comparators.h"

namespace {

using shuffle_function = void (*)(std::int32_t*, std::int32_t);

// The array is allocated and written once before timing, so that page faults
// stay out of the figures.
void run(benchmark::State& state, shuffle_function shuffle) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  std::vector<std::int32_t> values(static_cast<std::size_t>(count), 0);
  for (auto _ : state) {
    shuffle(values.data(), count);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_element"] =
      benchmark::Counter(double(count) * double(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(20000)->Arg(300000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(run, literal, bench::literal_randomarr)->Apply(sizes);
BENCHMARK_CAPTURE(run, randomarr, vt::randomarr)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
