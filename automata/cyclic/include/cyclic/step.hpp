#pragma once
// One generation of the cyclic automaton.

#include <cstdint>

#include "grid/matrice.hpp"

namespace cyclic {

// A cell in state s moves to (s + 1) mod nb_state when at least 3 of its neighbours inside the
// grid were in that state at the start of the generation. A neighbour state that is not below
// nb_state (possible only with nb_state 0) stops the program before the cell is written.
void tempsp1(grid::Matrice<std::uint8_t>& mat);

}  // namespace cyclic
