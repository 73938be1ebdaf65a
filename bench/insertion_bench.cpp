// insertion_sort's kernels against the literal exchange sort and the
// data-movement floor, on the same random permutation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "arrays/arrays.h"
#include "arrays/insertion_kernels.h"
#include "comparators.h"

namespace {

using sort_function = void (*)(std::int32_t*, std::int32_t);

// Sorts a fresh copy of the permutation per iteration; the copy costs
// microseconds next to milliseconds of sorting. Reports nanoseconds per
// element moved: a random permutation of n moves about n * n / 4.
void run(benchmark::State& state, sort_function sort) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  const std::vector<std::int32_t> input = bench::permutation(count);
  std::vector<std::int32_t> work(input.size());
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), work.begin());
    sort(work.data(), count);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  if (!std::is_sorted(work.begin(), work.end())) state.SkipWithError("not sorted");
  const double moved = double(count) * double(count) / 4.0;
  state.counters["ns_per_moved"] =
      benchmark::Counter(moved * double(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Bucket sizes: 1000 (B = 1000, N = 10^6), 5000 (B = 2000, N = 10^7),
// 20,000 (one bucket of 20,000), and the large buckets of a few threads.
// The exchange sorts and the scalar loop, ten to a hundred times slower,
// run the first three only.
void small_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
}
void sizes(benchmark::internal::Benchmark* b) {
  small_sizes(b);
  b->Arg(100000)->Arg(200000);
}

BENCHMARK_CAPTURE(run, exchange_vt_swap, bench::exchange_insertion_sort)->Apply(small_sizes);
BENCHMARK_CAPTURE(run, exchange_std_swap, bench::inline_exchange_insertion_sort)
    ->Apply(small_sizes);
BENCHMARK_CAPTURE(run, scalar, vt::insertion_sort_scalar)->Apply(small_sizes);
#if defined(VT_HAVE_X86_KERNELS)
BENCHMARK_CAPTURE(run, sse2, vt::insertion_sort_sse2)->Apply(sizes);
#endif
BENCHMARK_CAPTURE(run, insertion_sort, vt::insertion_sort)->Apply(sizes);
BENCHMARK_CAPTURE(run, floor_memmove, bench::binary_insertion_sort)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
