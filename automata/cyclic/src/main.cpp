/*
 * Sets up the screen, builds the grid from the command line, and hands drawing and stepping to the
 * frame loop.
 */
#include "cyclic/render.hpp"
#include "cyclic/start.hpp"
#include "cyclic/step.hpp"
#include "grid/args.hpp"
#include "grid/screen.hpp"

int main(int argc, char** argv) {
  const grid::TerminalSize size = grid::start_screen();
  const auto args = grid::collect_args(argc, argv);
  auto a = cyclic::start(size, args);
  // The lambda picks the two-argument fmt; the bare overloaded name would be ambiguous here.
  const auto fmt = [](const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink) {
    return cyclic::fmt(grid, sink);
  };
  grid::frame_loop(a, fmt, cyclic::tempsp1, cyclic::frame_period);
}
