#pragma once
// One generation of the heat field of brivasto.

#include <cstdint>
#include <span>

#include "grid/matrice.hpp"

namespace heat {

// One generation in place: every cell below nb_state becomes the rounded
// 0.88888888 * 0.125 * the sum of its 3 x 3 block. A block position above the grid counts
// nb_state, one below it nothing, one beside it the cell's own value.
void tempsp1(grid::Matrice<std::uint64_t>& mat);

// The value that a cell whose block sums to tempmoy receives.
std::uint64_t new_value(std::uint64_t tempmoy);

// new_value of each sum into out, which holds as many, by the path that a generation takes
// where no sum can overflow.
void new_values(std::span<const std::uint64_t> sums, std::span<std::uint64_t> out);

}  // namespace heat
