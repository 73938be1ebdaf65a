// write_listing against one printf per element, std::to_chars and the
// one-element-at-a-time formatter it replaced, writing the same values to
// /dev/null through stdio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "comparators.h"
#include "driver/listing.h"

namespace {

using listing_function = bool (*)(std::FILE*, const std::int32_t*, std::int32_t);

void run(benchmark::State& state, listing_function write) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  const std::vector<std::int32_t> values = bench::permutation(count);
  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) return state.SkipWithError("cannot open /dev/null");
  for (auto _ : state)
    if (!write(out, values.data(), count)) state.SkipWithError("write failed");
  std::fclose(out);
  state.counters["ns_per_element"] =
      benchmark::Counter(double(count) * double(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(run, printf, bench::printf_listing)->Apply(sizes);
BENCHMARK_CAPTURE(run, to_chars, bench::to_chars_listing)->Apply(sizes);
BENCHMARK_CAPTURE(run, swar, bench::swar_listing)->Apply(sizes);
BENCHMARK_CAPTURE(run, write_listing, vt::write_listing)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
