#include <chrono>

#include "grid/matrice.hpp"
#include "grid/screen.hpp"
#include "life/renderer.hpp"
#include "life/step.hpp"

// The program reads no argument: its frames depend on the terminal's size alone.
int main() {
  const grid::TerminalSize size = grid::start_screen();
  grid::Matrice<bool> grid(size.columns, size.rows, false);
  grid::frame_loop(grid, life::fmt, life::tempsp1, std::chrono::milliseconds(70));
}
