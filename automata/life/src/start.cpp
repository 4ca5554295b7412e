/*
 * Builds the all-dead opening grid, sized from the terminal's columns and rows.
 */
#include "life/start.hpp"

namespace life {

grid::Matrice<bool> start(grid::TerminalSize size) {
  return grid::Matrice<bool>(size.columns, size.rows, false);
}

}  // namespace life
