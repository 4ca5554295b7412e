#include "cyclic/step.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Cells = std::vector<std::uint8_t>;

// A grid of the given columns whose cell rows are read from cells row by row.
grid::Matrice<std::uint8_t> make_grid(std::uint8_t nb_state, std::uint64_t columns,
                                      const Cells& cells) {
  grid::Matrice<std::uint8_t> grid(columns, cells.size() / columns / 2, 0, nb_state);
  for (std::uint64_t i = 0; i < cells.size(); ++i) grid.tableau[i] = cells[i];
  return grid;
}

Cells cells_of(const grid::Matrice<std::uint8_t>& grid) {
  return Cells(grid.tableau.data(), grid.tableau.data() + grid.tableau.size());
}

struct Generation {
  std::string name;
  std::uint8_t nb_state;
  std::uint64_t columns;
  Cells before;
  Cells after;
};

TEST(CyclicStep, OneGeneration) {
  const Generation cases[] = {
      {"exactly three neighbours in the successor state",
       3,
       3,
       {2, 1, 2, 2, 0, 1},
       {2, 2, 2, 2, 0, 1}},
      {"two in the successor state, the rest in others",
       3,
       3,
       {2, 1, 2, 0, 0, 1},
       {2, 1, 2, 0, 0, 1}},
      {"the last state wraps around to 0", 4, 3, {0, 0, 2, 3, 0, 2}, {0, 0, 2, 0, 0, 2}},
      {"255 states: 254 moves to 0", 255, 2, {254, 0, 0, 0}, {0, 0, 0, 0}},
      {"counts come from the snapshot", 2, 3, {0, 1, 0, 1, 1, 0}, {1, 0, 0, 1, 0, 0}},
      {"a corner advances with all three neighbours", 2, 2, {0, 1, 1, 1}, {1, 1, 1, 1}},
      {"outside the grid counts for nothing", 2, 2, {0, 1, 1, 0}, {0, 1, 1, 0}},
      // Only the inner cell (1, 1) has three neighbours in state 1. (2, 1), visited after it,
      // would see a third one if it read the live grid.
      {"an inner cell counts all eight",
       4,
       3,
       {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0},
       {1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
      {"one column: at most two neighbours", 2, 1, {0, 1, 0, 1}, {0, 1, 0, 1}},
      {"one state: the successor of 0 is 0", 1, 3, Cells(12, 0), Cells(12, 0)},
  };
  for (const Generation& c : cases) {
    grid::Matrice<std::uint8_t> grid = make_grid(c.nb_state, c.columns, c.before);
    cyclic::tempsp1(grid);
    EXPECT_EQ(cells_of(grid), c.after) << c.name;
    EXPECT_EQ(grid.largeur, c.columns) << c.name;
    EXPECT_EQ(grid.hauteur, c.before.size() / c.columns) << c.name;
    EXPECT_EQ(grid.nb_state, c.nb_state) << c.name;
  }
}

TEST(CyclicStep, OneStateNeverChangesOverManyGenerations) {
  grid::Matrice<std::uint8_t> grid(7, 5, 0, 1);
  for (int generation = 0; generation < 10; ++generation) cyclic::tempsp1(grid);
  EXPECT_EQ(cells_of(grid), Cells(70, 0));
}

TEST(CyclicStepDeathTest, NoStatesStopsAtTheFirstNeighbour) {
  grid::Matrice<std::uint8_t> grid(3, 1, 0, 0);
  EXPECT_EXIT(cyclic::tempsp1(grid), testing::ExitedWithCode(101),
              "neighbour state 0 has no count among the 0 states "
              "\\(automata/cyclic/src/step.cpp:[0-9]+:[0-9]+\\)");
}

TEST(CyclicStepDeathTest, AStateWithoutCountStopsAtTheFirstOneMet) {
  // The neighbours of (0, 0) come in the order (1, 0), (0, 1), (1, 1).
  grid::Matrice<std::uint8_t> grid = make_grid(2, 2, {0, 5, 9, 0});
  EXPECT_EXIT(cyclic::tempsp1(grid), testing::ExitedWithCode(101),
              "neighbour state 5 has no count among the 2 states");
}

}  // namespace
