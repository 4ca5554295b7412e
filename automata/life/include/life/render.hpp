#pragma once
// One frame of the life grid as block glyphs, without colour.

#include "grid/matrice.hpp"
#include "grid/sink.hpp"

namespace life {

// Cursor home, then one glyph per pair of cell rows and column: " ", "▀", "▄" or "█" for
// the upper and lower cell. False as soon as a write fails.
bool fmt(const grid::Matrice<bool>& grid, grid::Sink& sink);

}  // namespace life
