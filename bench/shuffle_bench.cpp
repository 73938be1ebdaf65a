// randomarr against the literal shuffle, one rand call and one swap per pass,
// and the copy of rand's generator that randomarr draws with, at each level.
// The literal shuffle draws from the C library's rand, randomarr from the copy
// as in the program; each sequence simply goes on from one iteration to the
// next, and the cost of a draw does not depend on its value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arrays/arrays.h"
#include "arrays/cpu.h"
#include "arrays/detail/additive_generator.h"
#include "arrays/detail/config.h"
#include "arrays/random_draw.h"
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

// The draws of level k's kernel, draw_batch a call as randomarr fetches them.
void draws(benchmark::State& state, int k) {
  static vt::additive_generator generator;
  vt::seed_with_one(generator);
  const auto count = static_cast<std::int32_t>(state.range(0));
  std::vector<int> out(static_cast<std::size_t>(count));
  for (auto _ : state) {
    vt::isa_levels[k].draw(generator, out.data(), count);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_draw"] =
      benchmark::Counter(double(count) * double(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each level that runs here, a level that draws with the kernel of the one
// below it once, as that one: run/draws_scalar/256, run/draws_avx512/256.
const bool draws_registered = [] {
  for (int k = 0; k < int(vt::isa::count); ++k) {
    const vt::isa_level& level = vt::isa_levels[k];
    if (!vt::runs_here(level.level) || (k > 0 && level.draw == vt::isa_levels[k - 1].draw))
      continue;
    benchmark::RegisterBenchmark((std::string("run/draws_") + level.name).c_str(), draws, k)
        ->Arg(vt::draw_batch);
  }
  return true;
}();

// Settles randomarr's draws on the copy of the generator, as in the program,
// where nothing calls rand before the shuffle: the copy takes over only from
// a rand that has drawn nothing else, so a literal shuffle run first would
// leave randomarr calling rand for good, and time that. Returns whether the
// copy took over: it then leaves rand's own state where the checked draws
// left it, so rand's next value is the copy's next one.
bool draws_from_the_copy() {
  int checked[vt::checked_draws + 1];
  vt::random_draws(checked, vt::checked_draws);
  vt::random_draws(checked + vt::checked_draws, 1);
  return checked[vt::checked_draws] == std::rand();
}

}  // namespace

int main(int argc, char** argv) {
  if (!draws_from_the_copy()) {
    std::fputs("shuffle_bench: randomarr draws with rand here, not the copy of its generator\n",
               stderr);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
