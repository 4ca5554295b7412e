/*
 * Builds the starting grid from the terminal's size and the arguments, then has the frame loop run
 * it.
 */
#include "grid/args.hpp"
#include "grid/screen.hpp"
#include "heat/render.hpp"
#include "heat/start.hpp"
#include "heat/step.hpp"

int main(int argc, char** argv) {
  const grid::TerminalSize size = grid::start_screen();
  const auto args = grid::collect_args(argc, argv);
  auto mat = heat::start(size, args);
  grid::frame_loop(mat, heat::fmt, heat::tempsp1, heat::frame_period);
}
