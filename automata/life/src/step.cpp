#include "life/step.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "grid/lanes.hpp"
#include "grid/row_window.hpp"

namespace life {

namespace {

bool outside(const grid::Matrice<bool>& tmp, grid::Position p) {
  return p.column < 0 || static_cast<std::uint64_t>(p.column) >= tmp.largeur || p.row < 0 ||
         static_cast<std::uint64_t>(p.row) >= tmp.hauteur;
}

std::int8_t live_neighbours(const grid::Matrice<bool>& tmp, std::uint64_t x, std::uint64_t y) {
  std::int8_t vivant = 0;
  // Unrolled, every offset of coovois folds to a constant: the step runs nearly twice as fast.
#pragma GCC unroll 9
  for (std::int64_t i = 0; i < 9; ++i) {
    if (i == 4) continue;
    const grid::Position p =
        grid::coovois(i, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
    if (outside(tmp, p) ||
        tmp.index(static_cast<std::uint64_t>(p.column), static_cast<std::uint64_t>(p.row)))
      vivant = grid::checked_add(vivant, std::int8_t{1});
  }
  return vivant;
}

// Column by column through index, for a grid whose cells are not exactly its rows.
void indexed_generation(grid::Matrice<bool>& mat) {
  const grid::Matrice<bool> tmp = mat.clone();
  for (std::uint64_t x = 0; x < tmp.largeur; ++x) {
    for (std::uint64_t y = 0; y < tmp.hauteur; ++y) {
      const std::int8_t vivant = live_neighbours(tmp, x, y);
      const bool c = tmp.index(x, y);
      if ((c && vivant > 3) || vivant < 2) {
        mat.index_mut(x, y) = false;
      } else if (!c && vivant == 3) {
        mat.index_mut(x, y) = true;
      }
    }
  }
}

// B3/S23 for the cells from column x on, sixteen at once; above, row and below point at column
// x of the rows as they were when the generation began, whose border is live.
grid::Lanes next_cells(const bool* above, const bool* row, const bool* below) {
  const auto at = [](const bool* cell) { return grid::load_lanes(cell); };
  const grid::Lanes vivant = at(above - 1) + at(above) + at(above + 1) + at(row - 1) + at(row + 1) +
                             at(below - 1) + at(below) + at(below + 1);
  const grid::Lanes live = at(row);
  return grid::ones_where_equal(vivant, grid::Lanes{} + 3) |
         (grid::ones_where_equal(vivant, grid::Lanes{} + 2) & live);
}

// The same for one cell.
bool next_cell(const bool* above, const bool* row, const bool* below) {
  const int vivant =
      above[-1] + above[0] + above[1] + row[-1] + row[1] + below[-1] + below[0] + below[1];
  return vivant == 3 || (vivant == 2 && row[0]);
}

// Thirty-two cells at once: B3/S23 for the cells from column x on, as next_cells computes it
// for sixteen. (Passed by reference: passed by value, they would be passed differently with
// AVX and without.)
using WideLanes = std::uint8_t __attribute__((vector_size(32)));
constexpr std::uint64_t wide_count = sizeof(WideLanes);

[[gnu::always_inline]] inline void add_wide(const bool* cells, WideLanes& sum) {
  WideLanes lanes;
  std::memcpy(&lanes, cells, sizeof lanes);
  sum += lanes;
}

[[gnu::always_inline]] inline void store_next_wide(const bool* above, const bool* row,
                                                   const bool* below, bool* out) {
  WideLanes vivant{};
  for (const bool* line : {above, below}) {
    add_wide(line - 1, vivant);
    add_wide(line, vivant);
    add_wide(line + 1, vivant);
  }
  add_wide(row - 1, vivant);
  add_wide(row + 1, vivant);
  WideLanes live{};
  add_wide(row, live);
  // Three live neighbours, or two and the cell itself live: live | vivant is 3 just then.
  const WideLanes next = __builtin_convertvector((vivant | live) == 3, WideLanes) & 1;
  std::memcpy(out, &next, sizeof next);
}

// One row into out, from the rows as they were when the generation began; with AVX where the
// processor has it. A row at least sixteen wide ends with cells that overlap the ones before,
// which then get the same values again.
QUELMAR_WIDE_LANES void rewrite_row(const bool* above, const bool* middle, const bool* below,
                                    bool* out, std::uint64_t largeur) {
  if (largeur >= wide_count) {
    for (std::uint64_t x = 0;; x += wide_count) {
      x = std::min(x, largeur - wide_count);
      store_next_wide(above + x, middle + x, below + x, out + x);
      if (x + wide_count == largeur) return;
    }
  }
  if (largeur >= grid::lane_count) {
    for (std::uint64_t x = 0;; x += grid::lane_count) {
      x = std::min(x, largeur - grid::lane_count);
      grid::store_lanes(out + x, next_cells(above + x, middle + x, below + x));
      if (x + grid::lane_count == largeur) return;
    }
  }
  for (std::uint64_t x = 0; x < largeur; ++x) out[x] = next_cell(above + x, middle + x, below + x);
}

// Row by row, every cell written.
void generation_by_rows(grid::Matrice<bool>& mat) {
  grid::RowWindow<bool, true> tmp(mat, true);  // copied ahead: it pays here
  for (std::uint64_t y = 0; y < mat.hauteur; ++y) {
    tmp.move_to(y);
    const auto row = static_cast<std::int64_t>(y);
    rewrite_row(tmp.row(row - 1), tmp.row(row), tmp.row(row + 1),
                mat.tableau.data() + y * mat.largeur, mat.largeur);
  }
}

}  // namespace

void tempsp1(grid::Matrice<bool>& mat) {
  if (mat.rectangular()) {
    generation_by_rows(mat);
  } else {
    indexed_generation(mat);
  }
}

}  // namespace life
