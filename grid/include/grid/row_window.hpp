#pragma once
// The rows around the one that a step rewrites, as they were when the generation began.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "grid/fail.hpp"
#include "grid/matrice.hpp"

namespace grid {

// Copies of the rows of a grid (rectangular()) around the one being rewritten, with a border of
// one value beside them, and rows of that value above and below the grid, so that a step that
// rewrites the grid row by row can read the eight neighbours of every cell without asking where
// the cell lies.
//
// With ahead, each row is copied one row before it is first read, while the row before is
// rewritten: read right after its copy, its cells would wait for the copy's stores, which the
// reads one column aside do not take their bytes from. Whether that pays depends on the step.
template <typename Cell, bool ahead = false>
class RowWindow {
 public:
  RowWindow(const detail::Cells<Cell>& grid, Cell border)
      : grid_(grid),
        border_(border),
        stride_(checked_add(grid.largeur, std::uint64_t{2})),
        cells_(checked_mul(stride_, rows), border) {
    // Row -1, above the grid, is the border already.
    for (std::uint64_t y = 0; y < lead; ++y) take(y);
  }

  // Takes in the next row, so that rows y - 1, y and y + 1 are at hand: for y = 0, 1, 2 and so
  // on, each before row y is rewritten.
  void move_to(std::uint64_t y) { take(checked_add(y, lead)); }

  // Cell (0, y), for y from the row above the one last moved to to the row below it; [-1] and
  // [largeur] are the border beside it.
  const Cell* row(std::int64_t y) const { return cells_.data() + origin(y); }

 private:
  void take(std::uint64_t y) {
    Cell* to = cells_.data() + origin(static_cast<std::int64_t>(y));
    if (y < grid_.hauteur && grid_.largeur > 0) {
      std::memcpy(to, grid_.tableau.data() + y * grid_.largeur, grid_.largeur * sizeof(Cell));
    } else {
      std::fill_n(to, grid_.largeur, border_);
    }
  }
  std::uint64_t origin(std::int64_t y) const {
    return static_cast<std::uint64_t>(y + 1) % rows * stride_ + 1;
  }

  // How far below the row moved to the row taken in lies, and the rows held: y - 1 to y + lead.
  static constexpr std::uint64_t lead = ahead ? 2 : 1;
  static constexpr std::uint64_t rows = lead + 2;

  const detail::Cells<Cell>& grid_;
  Cell border_;
  std::uint64_t stride_;
  CellArray<Cell> cells_;
};

}  // namespace grid
