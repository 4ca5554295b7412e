#include "cyclic/step.hpp"

#include <string>

#include "grid/fail.hpp"

namespace cyclic {

namespace {

constexpr std::int64_t neighbours[] = {0, 1, 2, 3, 5, 6, 7, 8};

[[noreturn]] void fail_no_count(std::uint8_t type_cell, std::uint8_t nb_state,
                                std::source_location where = std::source_location::current()) {
  grid::fail("index out of bounds: neighbour state " + std::to_string(type_cell) +
                 " has no count among the " + std::to_string(nb_state) + " states",
             where);
}

// The number of neighbours of (x, y) inside tmp in state successor. Only the successor's count
// decides, so it is the only one kept; but every neighbour state must have a count, and one
// that has none stops the program.
std::int32_t nbcell(const grid::Matrice<std::uint8_t>& tmp, std::uint64_t x, std::uint64_t y,
                    unsigned successor) {
  std::int32_t count = 0;
  for (const std::int64_t i : neighbours) {
    const grid::Position p =
        grid::coovois(i, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
    if (p.column < 0 || p.row < 0) continue;
    const auto u = static_cast<std::uint64_t>(p.column);
    const auto v = static_cast<std::uint64_t>(p.row);
    if (u >= tmp.largeur || v >= tmp.hauteur) continue;
    const std::uint8_t type_cell = tmp.index(u, v);
    if (type_cell >= tmp.nb_state) fail_no_count(type_cell, tmp.nb_state);
    if (type_cell == successor) count = grid::checked_add(count, std::int32_t{1});
  }
  return count;
}

}  // namespace

void tempsp1(grid::Matrice<std::uint8_t>& mat) {
  const grid::Matrice<std::uint8_t> tmp = mat.clone();
  const std::uint8_t nb_state = tmp.nb_state;
  for (std::uint64_t x = 0; x < tmp.largeur; ++x) {
    for (std::uint64_t y = 0; y < tmp.hauteur; ++y) {
      const std::uint8_t state = tmp.index(x, y);
      // A state not below nb_state has no successor (256 matches no neighbour); its
      // neighbours are counted all the same.
      unsigned successor = 256;
      if (state < nb_state)
        successor = grid::checked_add(state, std::uint8_t{1}) % unsigned{nb_state};
      if (nbcell(tmp, x, y, successor) >= 3)
        mat.index_mut(x, y) = static_cast<std::uint8_t>(successor);
    }
  }
}

}  // namespace cyclic
