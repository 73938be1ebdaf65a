// insertion_sort's kernels against the literal exchange sort and the
// data-movement floor, on the same random permutation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arrays/arrays.h"
#include "arrays/detail/insertion_kernels.h"
#include "comparators.h"

namespace {

// Counts of the elements of a permutation of 1..n, by value, with prefix
// sums in O(log n) (a Fenwick tree).
struct value_counts {
  std::vector<std::int64_t> tree;
  explicit value_counts(std::size_t n) : tree(n + 1, 0) {}
  void add(std::int32_t value) {
    for (auto k = std::size_t(value); k < tree.size(); k += k & (~k + 1)) ++tree[k];
  }
  std::int64_t at_most(std::int32_t value) const {
    std::int64_t sum = 0;
    for (auto k = std::size_t(value); k > 0; k -= k & (~k + 1)) sum += tree[k];
    return sum;
  }
};

// The elements a sort of the permutation moves: each element of the sorted
// part greater than the one inserted moves once per insertion, so straight
// insertion and the floor move one element per inversion; pair insertion
// moves the sorted part's elements greater than the lesser of each pair once.
std::int64_t moves_of_single_insertion(const std::vector<std::int32_t>& input) {
  value_counts seen(input.size());
  std::int64_t moves = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    moves += std::int64_t(i) - seen.at_most(input[i]);
    seen.add(input[i]);
  }
  return moves;
}
std::int64_t moves_of_pair_insertion(const std::vector<std::int32_t>& input) {
  value_counts seen(input.size());
  std::int64_t moves = 0;
  std::size_t i = 0;
  if (!input.empty()) seen.add(input[i++]);
  for (; i + 2 <= input.size(); i += 2) {
    moves += std::int64_t(i) - seen.at_most(std::min(input[i], input[i + 1]));
    seen.add(input[i]);
    seen.add(input[i + 1]);
  }
  if (i < input.size()) moves += std::int64_t(i) - seen.at_most(input[i]);
  return moves;
}

// Sorts a fresh copy of the permutation per iteration; the copy costs
// microseconds next to milliseconds of sorting. Reports nanoseconds per
// element the sort itself moves (ns_per_moved) and per element the floor
// moves (ns_per_floor_move, the same work measure for every sort).
template <typename Sort>
void run(benchmark::State& state, Sort sort, bool pairs) {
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
  const auto per_move = [&](std::int64_t moves) {
    return benchmark::Counter(double(moves) * double(state.iterations()) * 1e-9,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  };
  const std::int64_t floor_moves = moves_of_single_insertion(input);
  state.counters["ns_per_moved"] = per_move(pairs ? moves_of_pair_insertion(input) : floor_moves);
  state.counters["ns_per_floor_move"] = per_move(floor_moves);
}

// Bucket sizes: 1000 (B = 1000, N = 10^6), 5000 (B = 2000, N = 10^7),
// 20,000 (one bucket of 20,000), and the large buckets of a few threads.
// The exchange sorts, ten to a hundred times slower, run the first three
// only.
void small_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
}
void sizes(benchmark::internal::Benchmark* b) {
  small_sizes(b);
  b->Arg(100000)->Arg(200000);
}

BENCHMARK_CAPTURE(run, exchange_vt_swap, bench::exchange_insertion_sort, false)->Apply(small_sizes);
BENCHMARK_CAPTURE(run, exchange_std_swap, bench::inline_exchange_insertion_sort, false)
    ->Apply(small_sizes);

// insertion_sort at each level that runs here (its kernel, then groups), a
// level that runs the kernel of the one below it once, as that one.
const bool levels_registered = [] {
  for (int k = 0; k < int(vt::isa::count); ++k) {
    const vt::isa_level& level = vt::isa_levels[k];
    const bool as_below = k > 0 && level.kernel == vt::isa_levels[k - 1].kernel &&
                          level.groups_from == vt::isa_levels[k - 1].groups_from &&
                          level.groups == vt::isa_levels[k - 1].groups;
    if (!vt::runs_here(level.level) || as_below) continue;
    const auto sort = [k](std::int32_t* values, std::int32_t count) {
      vt::insertion_sort_for(vt::isa(k), values, count);
    };
    benchmark::RegisterBenchmark((std::string("run/") + level.name).c_str(), run<decltype(sort)>,
                                 sort, level.inserts_pairs)
        ->Apply(sizes);
  }
  return true;
}();

BENCHMARK_CAPTURE(run, insertion_sort, vt::insertion_sort,
                  vt::isa_levels[int(vt::detected_isa())].inserts_pairs)
    ->Apply(sizes);
BENCHMARK_CAPTURE(run, floor_memmove, bench::binary_insertion_sort, false)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
