#pragma once
// One generation of the life automaton whose border counts as live.

#include "grid/matrice.hpp"

namespace life {

// Advances every cell by B3/S23 in place, reading only a snapshot of the grid before the
// step. Every neighbour position outside the grid counts as a live neighbour.
void tempsp1(grid::Matrice<bool>& mat);

}  // namespace life
