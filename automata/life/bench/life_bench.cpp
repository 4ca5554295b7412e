/*
 * Times one generation of the life automaton and the drawing of one frame, at three terminal
 * sizes. Both start from a grid that has already evolved, built before the timed loop and kept for
 * later runs, so neither its cost nor the uniform first grid affects the figures.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "grid/stream.hpp"
#include "life/render.hpp"
#include "life/step.hpp"
#include "testing/sinks.hpp"

namespace {

constexpr int generations = 300;

// The grid as the program has it a few hundred generations after its all-dead start; made
// once per terminal size, since the larger ones take seconds.
const grid::Matrice<bool>& settled(std::int64_t columns, std::int64_t rows) {
  // References into a std::map survive later insertions, so grids handed out earlier stay valid as
  // sizes are added.
  static std::map<std::pair<std::int64_t, std::int64_t>, grid::Matrice<bool>> grids;
  const auto key = std::make_pair(columns, rows);
  auto found = grids.find(key);
  if (found == grids.end()) {
    grid::Matrice<bool> grid(static_cast<std::uint64_t>(columns), static_cast<std::uint64_t>(rows),
                             false);
    for (int i = 0; i < generations; ++i) life::tempsp1(grid);
    found = grids.emplace(key, std::move(grid)).first;
  }
  return found->second;
}

using e2e::DiscardingSink;

void per_item(benchmark::State& state, const char* name, std::uint64_t items) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
  // The flags multiply the items by the iterations, divide by the time and invert the result,
  // giving seconds per item: 3840 cells over 1000 iterations in 3.84 ms make 1 ns.
  state.counters[name] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void life_step(benchmark::State& state) {
  // The step changes its grid in place, so it works on a clone and leaves the cached one intact
  // for other runs. Each iteration continues from the previous one's result.
  grid::Matrice<bool> grid = settled(state.range(0), state.range(1)).clone();
  for (auto _ : state) {
    life::tempsp1(grid);
    benchmark::ClobberMemory();
  }
  per_item(state, "per_cell", grid.largeur * grid.hauteur);
}

void life_renderer(benchmark::State& state) {
  const grid::Matrice<bool>& grid = settled(state.range(0), state.range(1));
  DiscardingSink sink;
  for (auto _ : state) {
    if (!life::fmt(grid, sink)) state.SkipWithError("the sink failed");
    benchmark::ClobberMemory();
  }
  // A glyph covers two cell rows: 80 by 48 cells are 1920 glyphs.
  per_item(state, "per_glyph", grid.largeur * grid.hauteur / 2);
}

// Terminal sizes in text cells: columns, rows.
void terminal_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"columns", "rows"});
  benchmark->Args({80, 24})->Args({250, 70})->Args({1000, 300});
  benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(life_step)->Apply(terminal_sizes);
BENCHMARK(life_renderer)->Apply(terminal_sizes);

}  // namespace

BENCHMARK_MAIN();
