// A stand-in program: every frame is the cursor-home sequence and one digit per text cell,
// the number of the frame modulo 10; the step adds one to every cell. The first argument is
// the frame period in milliseconds.
#include <chrono>

#include "grid/args.hpp"
#include "grid/matrice.hpp"
#include "grid/screen.hpp"

namespace {

bool fmt(const grid::Matrice<std::uint64_t>& grid, grid::Sink& sink) {
  if (!sink.write("\x1b[1;1H")) return false;
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      if (!grid::write_number(sink, grid.index(x, y) % 10)) return false;
    }
  }
  return true;
}

void tempsp1(grid::Matrice<std::uint64_t>& grid) {
  for (std::uint64_t y = 0; y < grid.hauteur; ++y) {
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      grid.index_mut(x, y) = grid.index(x, y) + 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const grid::TerminalSize size = grid::start_screen();
  const auto args = grid::collect_args(argc, argv);
  const auto period = grid::parse_argument<std::uint64_t>(grid::argument(args, 1));
  grid::Matrice<std::uint64_t> grid(size.columns, size.rows, 0, 0);
  grid::frame_loop(grid, fmt, tempsp1, std::chrono::milliseconds(period));
}
