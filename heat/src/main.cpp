/*
 * Starts the screen, builds the first grid from the arguments and hands both heat functions to the
 * frame loop.
 */
#include <chrono>

#include "grid/args.hpp"
#include "grid/screen.hpp"
#include "heat/heat.hpp"

int main(int argc, char** argv) {
  const grid::TerminalSize size = grid::start_screen();
  const auto args = grid::collect_args(argc, argv);
  auto mat = heat::start(args, size);
  grid::frame_loop(mat, heat::fmt, heat::tempsp1, std::chrono::nanoseconds::zero());
}
