#include "grid/screen.hpp"
#include "life/render.hpp"
#include "life/start.hpp"
#include "life/step.hpp"

// The program reads no argument: its frames depend on the terminal's size alone.
int main() {
  const grid::TerminalSize size = grid::start_screen();
  auto grid = life::start(size);
  grid::frame_loop(grid, life::fmt, life::tempsp1, life::frame_period);
}
