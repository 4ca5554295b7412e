// The cyclic step per cell and the rainbow renderer per glyph, at a small and a large
// terminal, from a random start.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "cyclic/render.hpp"
#include "cyclic/step.hpp"
#include "grid/matrice.hpp"
#include "grid/sink.hpp"
#include "testing/sinks.hpp"

namespace {

grid::Matrice<std::uint8_t> random_grid(const benchmark::State& state) {
  grid::Matrice<std::uint8_t> grid(static_cast<std::uint64_t>(state.range(0)),
                                   static_cast<std::uint64_t>(state.range(1)), 0, 4);
  grid::gen_ran(grid);
  return grid;
}

using e2e::DiscardingSink;

// Reports the time per item beside the usual figures.
void per_item(benchmark::State& state, std::uint64_t items) {
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void step(benchmark::State& state) {
  grid::Matrice<std::uint8_t> grid = random_grid(state);
  for (auto _ : state) {
    cyclic::tempsp1(grid);
    benchmark::DoNotOptimize(grid.tableau.data());
  }
  per_item(state, grid.tableau.size());
}

void render(benchmark::State& state, cyclic::Colours colours) {
  const grid::Matrice<std::uint8_t> grid = random_grid(state);
  DiscardingSink sink;
  for (auto _ : state) benchmark::DoNotOptimize(cyclic::fmt(grid, sink, colours));
  per_item(state, grid.tableau.size() / 2);
}

void render_truecolor(benchmark::State& state) { render(state, {true, true}); }
void render_basic(benchmark::State& state) { render(state, {true, false}); }

// Terminal columns and text rows.
void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({80, 24})->Args({250, 70})->ArgNames({"columns", "rows"});
}

BENCHMARK(step)->Apply(sizes);
BENCHMARK(render_truecolor)->Apply(sizes);
BENCHMARK(render_basic)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
