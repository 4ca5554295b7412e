// The cost of one generation per cell and of one frame per glyph, at a common terminal size
// and at a large one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "grid/matrice.hpp"
#include "grid/sink.hpp"
#include "heat/render.hpp"
#include "heat/start.hpp"
#include "heat/step.hpp"
#include "testing/sinks.hpp"

namespace {

grid::Matrice<std::uint64_t> random_grid(const benchmark::State& state) {
  grid::Matrice<std::uint64_t> mat(static_cast<std::uint64_t>(state.range(0)),
                                   static_cast<std::uint64_t>(state.range(1)), 0, 1000000);
  grid::gen_ran(mat);
  return mat;
}

void Tempsp1(benchmark::State& state) {
  auto mat = random_grid(state);
  // The grid is filled before the timing starts. Each iteration then steps the grid that the
  // previous one left, as tempsp1 works in place.
  for (auto _ : state) {
    heat::tempsp1(mat);
    // Together with ClobberMemory this makes the compiler treat the cells as read, so it cannot
    // drop the stores.
    benchmark::DoNotOptimize(mat.tableau.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mat.tableau.size()));
  state.SetLabel("cells");
}

using e2e::DiscardingSink;

void Fmt(benchmark::State& state) {
  const auto mat = random_grid(state);
  DiscardingSink sink;
  for (auto _ : state) benchmark::DoNotOptimize(heat::fmt(mat, sink));
  // A glyph shows two cells, one above the other: 80 x 24 = 1920 cells make 960 glyphs.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mat.tableau.size() / 2));
  state.SetLabel("glyphs");
}

BENCHMARK(Tempsp1)->Args({80, 24})->Args({250, 70});
BENCHMARK(Fmt)->Args({80, 24})->Args({250, 70});

}  // namespace

BENCHMARK_MAIN();
