#include "cyclic/step.hpp"

#include <algorithm>
#include <string>

#include "grid/fail.hpp"
#include "grid/lanes.hpp"
#include "grid/row_window.hpp"

namespace cyclic {

namespace {

constexpr std::int64_t neighbours[] = {0, 1, 2, 3, 5, 6, 7, 8};

[[noreturn]] void fail_no_count(std::uint8_t type_cell, std::uint8_t nb_state,
                                std::source_location where = std::source_location::current()) {
  grid::fail(grid::Message() << "index out of bounds: neighbour state " << type_cell
                             << " has no count among the " << nb_state << " states",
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

// Column by column, every neighbour checked: the order decides which failure is met first.
void checked_generation(grid::Matrice<std::uint8_t>& mat) {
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

// Whether every state has a count, so that no check of the step can fire.
bool every_state_counted(const grid::Matrice<std::uint8_t>& mat) {
  if (mat.nb_state == 0) return false;
  const std::uint8_t* cells = mat.tableau.data();
  const std::uint64_t size = mat.tableau.size();
  grid::Lanes largest{};
  std::uint64_t i = 0;
  for (; i + grid::lane_count <= size; i += grid::lane_count) {
    const grid::Lanes lanes = grid::load_lanes(cells + i);
    largest = lanes > largest ? lanes : largest;
  }
  bool counted = true;
  for (std::uint64_t lane = 0; lane < grid::lane_count; ++lane)
    counted = counted && largest[lane] < mat.nb_state;
  for (; i < size; ++i) counted = counted && cells[i] < mat.nb_state;
  return counted;
}

// The border of the rows holds 255, which is nobody's successor (successors lie below
// nb_state), so that it counts for nothing as positions outside the grid do.
constexpr std::uint8_t outside = 255;

// The next states of the cells from column x on, sixteen at once; above, row and below point
// at column x of the rows as they were when the generation began.
grid::Lanes next_states(const std::uint8_t* above, const std::uint8_t* row,
                        const std::uint8_t* below, grid::Lanes nb_state) {
  const grid::Lanes state = grid::load_lanes(row);
  const grid::Lanes next = state + 1;
  const grid::Lanes successor = next == nb_state ? grid::Lanes{} : next;
  const auto matches = [successor](const std::uint8_t* at) {
    return grid::ones_where_equal(grid::load_lanes(at), successor);
  };
  const grid::Lanes count = matches(above - 1) + matches(above) + matches(above + 1) +
                            matches(row - 1) + matches(row + 1) + matches(below - 1) +
                            matches(below) + matches(below + 1);
  return count >= 3 ? successor : state;
}

// The same for one cell.
std::uint8_t next_state(const std::uint8_t* above, const std::uint8_t* row,
                        const std::uint8_t* below, unsigned nb_state) {
  const unsigned state = row[0];
  const unsigned successor = state + 1 == nb_state ? 0 : state + 1;
  const auto matches = [successor](const std::uint8_t* at) { return *at == successor ? 1 : 0; };
  const int count = matches(above - 1) + matches(above) + matches(above + 1) + matches(row - 1) +
                    matches(row + 1) + matches(below - 1) + matches(below) + matches(below + 1);
  return static_cast<std::uint8_t>(count >= 3 ? successor : state);
}

// Row by row, with no check, since none can fire. Every cell is written, with its own state
// where it does not advance. A row at least sixteen wide ends with sixteen cells that overlap
// the ones before, which then get the same states again.
void unchecked_generation(grid::Matrice<std::uint8_t>& mat) {
  grid::RowWindow<std::uint8_t> tmp(mat, outside);
  grid::Lanes nb_state{};
  nb_state += mat.nb_state;
  for (std::uint64_t y = 0; y < mat.hauteur; ++y) {
    tmp.move_to(y);
    const auto row = static_cast<std::int64_t>(y);
    const std::uint8_t* above = tmp.row(row - 1);
    const std::uint8_t* middle = tmp.row(row);
    const std::uint8_t* below = tmp.row(row + 1);
    std::uint8_t* out = mat.tableau.data() + y * mat.largeur;
    if (mat.largeur < grid::lane_count) {
      for (std::uint64_t x = 0; x < mat.largeur; ++x)
        out[x] = next_state(above + x, middle + x, below + x, mat.nb_state);
      continue;
    }
    for (std::uint64_t x = 0;; x += grid::lane_count) {
      x = std::min(x, mat.largeur - grid::lane_count);
      grid::store_lanes(out + x, next_states(above + x, middle + x, below + x, nb_state));
      if (x + grid::lane_count == mat.largeur) break;
    }
  }
}

}  // namespace

void tempsp1(grid::Matrice<std::uint8_t>& mat) {
  if (mat.rectangular() && every_state_counted(mat)) {
    unchecked_generation(mat);
  } else {
    checked_generation(mat);
  }
}

}  // namespace cyclic
