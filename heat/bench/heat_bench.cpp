// The cost of one generation per cell and of one frame per glyph, at a common terminal size
// and at a large one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "grid/matrice.hpp"
#include "grid/sink.hpp"
#include "heat/heat.hpp"

namespace {

grid::Matrice<std::uint64_t> random_grid(const benchmark::State& state) {
  grid::Matrice<std::uint64_t> mat(static_cast<std::uint64_t>(state.range(0)),
                                   static_cast<std::uint64_t>(state.range(1)), 0, 1000000);
  grid::gen_ran(mat);
  return mat;
}

void Tempsp1(benchmark::State& state) {
  auto mat = random_grid(state);
  for (auto _ : state) {
    heat::tempsp1(mat);
    benchmark::DoNotOptimize(mat.tableau.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mat.tableau.size()));
  state.SetLabel("cells");
}

// Takes pieces into a buffer of its own and starts it over when full, as standard output
// does, so that the renderer's own cost shows.
class DiscardingSink final : public grid::Sink {
 public:
  DiscardingSink() { write_slow({}); }

 private:
  bool write_slow(std::string_view piece) override {
    next_ = buffer_;
    end_ = buffer_ + sizeof buffer_;
    if (!piece.empty()) write(piece);
    return true;
  }

  char buffer_[1024];
};

void Fmt(benchmark::State& state) {
  const auto mat = random_grid(state);
  DiscardingSink sink;
  for (auto _ : state) benchmark::DoNotOptimize(heat::fmt(mat, sink));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mat.tableau.size() / 2));
  state.SetLabel("glyphs");
}

BENCHMARK(Tempsp1)->Args({80, 24})->Args({250, 70});
BENCHMARK(Fmt)->Args({80, 24})->Args({250, 70});

}  // namespace

BENCHMARK_MAIN();
