#include "seeded/start.hpp"

#include "grid/fail.hpp"

namespace seeded {

namespace {

using grid::checked_add;
using grid::checked_mul;
using grid::checked_sub;

// Three quarters of the way down the grid's cell rows.
std::uint64_t row_of_threes(std::uint64_t h,
                            std::source_location where = std::source_location::current()) {
  return checked_mul(std::uint64_t{3}, h, where) >> 1;
}

}  // namespace

void write_start_pattern(grid::Matrice<std::uint8_t>& a, std::uint64_t w, std::uint64_t h) {
  // Three cells in state 3 across the end of one row and the start of the next.
  a.index_mut(w, row_of_threes(h)) = 3;
  const std::uint64_t left = checked_sub(w, std::uint64_t{1});
  a.index_mut(left, row_of_threes(h)) = 3;
  const std::uint64_t right = checked_add(w, std::uint64_t{1});
  a.index_mut(right, row_of_threes(h)) = 3;
  // A glider in state 2 in the top left corner.
  a.index_mut(1, 0) = 2;
  a.index_mut(2, 1) = 2;
  a.index_mut(0, 2) = 2;
  a.index_mut(1, 2) = 2;
  a.index_mut(2, 2) = 2;
  // The same glider in state 1, 96 columns to the right.
  constexpr std::uint64_t shift = 96;
  a.index_mut(checked_add(std::uint64_t{1}, shift), 0) = 1;
  a.index_mut(checked_add(std::uint64_t{2}, shift), 1) = 1;
  a.index_mut(checked_add(std::uint64_t{0}, shift), 2) = 1;
  a.index_mut(checked_add(std::uint64_t{1}, shift), 2) = 1;
  a.index_mut(checked_add(std::uint64_t{2}, shift), 2) = 1;
}

grid::Matrice<std::uint8_t> start(grid::TerminalSize size) {
  const std::uint64_t w = size.columns;
  const std::uint64_t h = size.rows;
  grid::Matrice<std::uint8_t> a(w, h, 0, nb_state);
  write_start_pattern(a, w, h);
  return a;
}

}  // namespace seeded
