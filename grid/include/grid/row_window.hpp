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
// Each row is copied one row ahead of its first use, while the row before is rewritten: read
// right after the copy, its cells would wait for the copy's stores, which the reads at one
// column aside do not take their bytes from.
template <typename Cell>
class RowWindow {
 public:
  RowWindow(const detail::Cells<Cell>& grid, Cell border)
      : grid_(grid),
        border_(border),
        stride_(checked_add(grid.largeur, std::uint64_t{2})),
        cells_(checked_mul(stride_, rows), border) {
    // Row -1, above the grid, is the border already.
    take(0);
    take(1);
  }

  // Takes in row y + 2, so that rows y - 1, y and y + 1 are at hand: for y = 0, 1, 2 and so
  // on, each before row y is rewritten.
  void move_to(std::uint64_t y) { take(checked_add(y, std::uint64_t{2})); }

  // Cell (0, y), for y from two rows before the last one taken to that one; [-1] and [largeur]
  // are the border beside it.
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

  // Rows y - 1 to y + 2.
  static constexpr std::uint64_t rows = 4;

  const detail::Cells<Cell>& grid_;
  Cell border_;
  std::uint64_t stride_;
  CellArray<Cell> cells_;
};

}  // namespace grid
