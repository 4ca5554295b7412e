#include "cyclic/render.hpp"
#include "cyclic/step.hpp"
#include "grid/screen.hpp"
#include "seeded/start.hpp"

// No argument is read: whatever the command line holds changes nothing.
int main() {
  const grid::TerminalSize size = grid::start_screen();
  auto a = seeded::start(size);
  const auto fmt = [](const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink) {
    return cyclic::fmt(grid, sink);
  };
  grid::frame_loop(a, fmt, cyclic::tempsp1, seeded::frame_period);
}
