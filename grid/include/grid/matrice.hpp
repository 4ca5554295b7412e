#pragma once
// The grid of cells that every program animates, its neighbour offsets and its random fill.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <source_location>
#include <type_traits>

#include "grid/fail.hpp"

namespace grid {

// A fixed-size array of cells whose memory comes from the system or the program stops.
template <typename Cell>
class CellArray {
 public:
  CellArray(std::uint64_t count, Cell value);

  [[nodiscard]] CellArray clone() const;

  std::uint64_t size() const { return size_; }
  Cell* data() { return cells_.get(); }
  const Cell* data() const { return cells_.get(); }
  Cell& operator[](std::uint64_t i) { return cells_[i]; }
  const Cell& operator[](std::uint64_t i) const { return cells_[i]; }

 private:
  CellArray(std::uint64_t count, std::source_location where);

  // The cells come from malloc, which refuses with a null pointer rather than through the
  // new-handler, so that a refused grid is reported as such.
  struct Free {
    void operator()(Cell* cells) const { std::free(cells); }
  };
  std::unique_ptr<Cell[], Free> cells_;
  std::uint64_t size_ = 0;
};

namespace detail {

// Reports a failed allocation of count cells of size bytes each; never returns.
[[noreturn]] void fail_allocation(std::uint64_t count, std::size_t size,
                                  std::source_location where);
[[noreturn]] void fail_outside(std::uint64_t x, std::uint64_t y, std::uint64_t cells,
                               std::source_location where);

// The fields and operations that the grids of every cell type share.
template <typename Cell>
struct Cells {
  std::uint64_t largeur;
  std::uint64_t hauteur;
  CellArray<Cell> tableau;

  // The cell at tableau[x + y * largeur]. Only that flat index is bounded, so an x at or past
  // largeur reaches into a later row. A failure names the caller's expression.
  const Cell& index(std::uint64_t x, std::uint64_t y,
                    std::source_location where = std::source_location::current()) const {
    return tableau[flat(x, y, where)];
  }
  Cell& index_mut(std::uint64_t x, std::uint64_t y,
                  std::source_location where = std::source_location::current()) {
    return tableau[flat(x, y, where)];
  }

  // Whether tableau holds exactly largeur * hauteur cells, so that a loop over x < largeur and
  // y < hauteur may read tableau[x + y * largeur] directly. Always so for a grid made by new.
  bool rectangular() const {
    std::uint64_t cells;
    return !__builtin_mul_overflow(largeur, hauteur, &cells) && cells == tableau.size();
  }

 protected:
  // hauteur is twice the text rows; the cell count is (largeur * 2) * rows, in that order.
  Cells(std::uint64_t columns, std::uint64_t rows, Cell val_init)
      : largeur(columns),
        hauteur(checked_mul(rows, std::uint64_t{2})),
        tableau(checked_mul(checked_mul(columns, std::uint64_t{2}), rows), val_init) {}

  Cells(const Cells& source, std::true_type /*clone*/)
      : largeur(source.largeur), hauteur(source.hauteur), tableau(source.tableau.clone()) {}

 private:
  std::uint64_t flat(std::uint64_t x, std::uint64_t y, std::source_location where) const {
    const std::uint64_t f = checked_add(checked_mul(y, largeur, where), x, where);
    if (f >= tableau.size()) fail_outside(x, y, tableau.size(), where);
    return f;
  }
};

}  // namespace detail

// A grid of unsigned cells with their limit or number of states.
template <typename Cell>
struct Matrice : detail::Cells<Cell> {
  Cell nb_state;

  Matrice(std::uint64_t columns, std::uint64_t rows, Cell val_init, Cell limit)
      : detail::Cells<Cell>(columns, rows, val_init), nb_state(limit) {}

  [[nodiscard]] Matrice clone() const { return Matrice(*this); }

  Matrice(Matrice&&) noexcept = default;
  Matrice& operator=(Matrice&&) noexcept = default;

 private:
  Matrice(const Matrice& source)
      : detail::Cells<Cell>(source, std::true_type{}), nb_state(source.nb_state) {}
};

// The grid of live (true) and dead cells, one byte each; it has no number of states.
template <>
struct Matrice<bool> : detail::Cells<bool> {
  Matrice(std::uint64_t columns, std::uint64_t rows, bool val_init)
      : detail::Cells<bool>(columns, rows, val_init) {}

  [[nodiscard]] Matrice clone() const { return Matrice(*this); }

  Matrice(Matrice&&) noexcept = default;
  Matrice& operator=(Matrice&&) noexcept = default;

 private:
  Matrice(const Matrice& source) : detail::Cells<bool>(source, std::true_type{}) {}
};

struct Position {
  std::int64_t column;
  std::int64_t row;
  friend bool operator==(const Position&, const Position&) = default;
};

// Position i of the 3 x 3 block around (x, y): i = 0, 1, 2 is the row above, 3, 4, 5 the
// cell's own row (4 the cell itself), 6, 7, 8 the row below, each from left to right.
inline Position coovois(std::int64_t i, std::int64_t x, std::int64_t y,
                        std::source_location where = std::source_location::current()) {
  const std::int64_t dx = i % 3;
  const std::int64_t dy = i / 3 % 3;
  const std::int64_t column = checked_sub(checked_add(x, dx, where), std::int64_t{1}, where);
  const std::int64_t row = checked_sub(checked_add(y, dy, where), std::int64_t{1}, where);
  return {column, row};
}

// A uniform draw from [0, n) with the calling thread's generator, seeded by the operating
// system. An empty range stops the program.
std::uint64_t random_below(std::uint64_t n);

// Overwrites every cell, in the order of tableau, with a uniform draw from [0, nb_state).
template <std::unsigned_integral Cell>
void gen_ran(Matrice<Cell>& grid) {
  for (std::uint64_t y = 0; y < grid.hauteur; ++y) {
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      const auto value = static_cast<Cell>(random_below(grid.nb_state));
      grid.index_mut(x, y) = value;
    }
  }
}

template <typename Cell>
CellArray<Cell>::CellArray(std::uint64_t count, std::source_location where) : size_(count) {
  if (count > static_cast<std::uint64_t>(INT64_MAX) / sizeof(Cell))
    detail::fail_allocation(count, sizeof(Cell), where);
  static_assert(std::is_trivial_v<Cell>);
  cells_.reset(static_cast<Cell*>(std::malloc(count * sizeof(Cell))));
  if (!cells_ && count > 0) detail::fail_allocation(count, sizeof(Cell), where);
}

template <typename Cell>
CellArray<Cell>::CellArray(std::uint64_t count, Cell value)
    : CellArray(count, std::source_location::current()) {
  std::fill_n(cells_.get(), count, value);
}

template <typename Cell>
CellArray<Cell> CellArray<Cell>::clone() const {
  CellArray copy(size_, std::source_location::current());
  std::copy_n(cells_.get(), size_, copy.cells_.get());
  return copy;
}

}  // namespace grid
