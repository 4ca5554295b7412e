#include <cmath>
#include <cstdint>

#include "grid/fail.hpp"
#include "grid/matrice.hpp"
#include "heat/heat.hpp"

namespace heat {

namespace {

using Grid = grid::Matrice<std::uint64_t>;

// The sum of the 3 x 3 block around (x, y). Each kind of position adds on a line of its own,
// so that an overflow names the kind.
std::uint64_t block_sum(const Grid& mat, const Grid& tmp, std::uint64_t x, std::uint64_t y) {
  std::uint64_t tempmoy = 0;
  for (std::int64_t i = 0; i < 9; ++i) {
    const grid::Position p =
        grid::coovois(i, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
    if (p.row < 0) {
      tempmoy = grid::checked_add(tempmoy, mat.nb_state);
    } else if (static_cast<std::uint64_t>(p.row) >= mat.hauteur) {
      // Below the grid: nothing.
    } else if (p.column < 0 || static_cast<std::uint64_t>(p.column) >= mat.largeur) {
      tempmoy = grid::checked_add(tempmoy, mat.index(x, y));
    } else {
      const std::uint64_t type_cell =
          tmp.index(static_cast<std::uint64_t>(p.column), static_cast<std::uint64_t>(p.row));
      tempmoy = grid::checked_add(tempmoy, type_cell);
    }
  }
  return tempmoy;
}

}  // namespace

std::uint64_t new_value(std::uint64_t tempmoy) {
  double value = static_cast<double>(tempmoy);
  value = value * 0.88888888;
  value = value * 0.125;
  // Never negative, so std::round takes halves upwards.
  return grid::saturating_cast<std::uint64_t>(std::round(value));
}

void tempsp1(Grid& mat) {
  const Grid tmp = mat.clone();
  for (std::uint64_t x = 0; x < mat.largeur; ++x) {
    for (std::uint64_t y = 0; y < mat.hauteur; ++y) {
      const std::uint64_t tempmoy = block_sum(mat, tmp, x, y);
      if (mat.index(x, y) < mat.nb_state) mat.index_mut(x, y) = new_value(tempmoy);
    }
  }
}

}  // namespace heat
