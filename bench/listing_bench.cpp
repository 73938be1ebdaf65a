// write_listing at each level that runs here (scalar is the formatter that
// takes one element at a time) against one printf per element and
// std::to_chars, writing the same values to /dev/null through stdio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "comparators.h"
#include "driver/listing.h"

namespace {

// Lists a permutation of first..first + count - 1 (count, first: the
// benchmark's two arguments).
template <typename Listing>
void run(benchmark::State& state, Listing write) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  const auto first = static_cast<std::int32_t>(state.range(1));
  std::vector<std::int32_t> values = bench::permutation(count);
  for (auto& value : values) value += first - 1;
  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) return state.SkipWithError("cannot open /dev/null");
  for (auto _ : state)
    if (!write(out, values.data(), count)) state.SkipWithError("write failed");
  std::fclose(out);
  state.counters["ns_per_element"] =
      benchmark::Counter(double(count) * double(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The listings of N = 10^3 and 10^7, and 10^6 values of eight digits each,
// as the listings of N past 10^7 hold.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1000, 1})->Args({10000000, 1})->Args({1000000, 10000000})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(run, printf, bench::printf_listing)->Apply(sizes);
BENCHMARK_CAPTURE(run, to_chars, bench::to_chars_listing)->Apply(sizes);
BENCHMARK_CAPTURE(run, write_listing, vt::write_listing)->Apply(sizes);

const bool levels_registered = [] {
  for (int k = 0; k < int(vt::isa::count); ++k) {
    if (!vt::runs_here(vt::isa(k))) continue;
    const auto write = [k](std::FILE* out, const std::int32_t* values, std::int32_t count) {
      return vt::write_listing_for(vt::isa(k), out, values, count);
    };
    benchmark::RegisterBenchmark((std::string("run/") + vt::isa_levels[k].name).c_str(),
                                 run<decltype(write)>, write)
        ->Apply(sizes);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
