/*
 * Checks cyclic::tempsp1, which moves a cell to its successor state when at least three neighbours
 * already hold that state. Hand-worked grids fix the single rules, and a slow reference written
 * cell by cell is then compared with the step on random grids of many shapes. The death tests put
 * in states that have no count and expect status 101 with a message naming the state. Helpers
 * convert between flat cell lists and Matrice, whose rows are given as text rows of two cell rows
 * each.
 */
#include "cyclic/step.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Cells = std::vector<std::uint8_t>;

// A grid of the given columns whose cell rows are read from cells row by row.
grid::Matrice<std::uint8_t> make_grid(std::uint8_t nb_state, std::uint64_t columns,
                                      const Cells& cells) {
  // The constructor takes text rows, hence the division by 2: 6 cells in 3 columns are 2 cell
  // rows, or 1 text row. The list must fill whole pairs of rows, or the loop below would not match
  // the size of tableau.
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
  // In the first case (1, 0) holds 1 and its neighbours are 2, 2, 2, 0, 1, so three hold its
  // successor and it becomes 2. In the snapshot case (0, 0) turns to 1 first; read live, (1, 0)
  // would then see two zeros instead of three and wrongly stay 1.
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
  // 7 columns by 5 text rows make 7 * 10 = 70 cells.
  EXPECT_EQ(cells_of(grid), Cells(70, 0));
}

// The generation straight from its rules: a count per state for each cell, from the snapshot.
grid::Matrice<std::uint8_t> by_the_rules(const grid::Matrice<std::uint8_t>& start) {
  // Results go into the clone while start stays as it was, so no count sees a cell that has
  // already advanced.
  grid::Matrice<std::uint8_t> mat = start.clone();
  const auto width = static_cast<std::int64_t>(mat.largeur);
  const auto height = static_cast<std::int64_t>(mat.hauteur);
  for (std::int64_t x = 0; x < width; ++x) {
    for (std::int64_t y = 0; y < height; ++y) {
      std::vector<int> nbcell(mat.nb_state, 0);
      for (std::int64_t i = 0; i < 9; ++i) {
        // i runs over the 3 x 3 block row by row: 0 is the upper left, 4 the cell itself, and 5
        // gives the offset (1, 0). Signed coordinates let a position left of or above the grid
        // show as -1.
        const std::int64_t u = x + i % 3 - 1, v = y + i / 3 - 1;
        if (i == 4 || u < 0 || u >= width || v < 0 || v >= height) continue;
        ++nbcell.at(start.tableau[static_cast<std::uint64_t>(u + v * width)]);
      }
      const unsigned state = start.tableau[static_cast<std::uint64_t>(x + y * width)];
      // The sum is made in unsigned, so with 255 states 254 + 1 is 255 and the remainder wraps to
      // 0.
      const unsigned successor = (state + 1) % mat.nb_state;
      if (nbcell.at(successor) >= 3)
        mat.tableau[static_cast<std::uint64_t>(x + y * width)] =
            static_cast<std::uint8_t>(successor);
    }
  }
  return mat;
}

TEST(CyclicStep, FollowsTheRulesOnRandomGrids) {
  // The fixed seed gives the same grids on every run, so a failure can be repeated.
  std::mt19937 random(5);
  // Widths around the sixteen cells that the step takes at once.
  for (const std::uint64_t columns : {1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
    for (const std::uint64_t rows : {1u, 2u, 3u}) {
      for (const unsigned nb_state : {1u, 2u, 3u, 4u, 5u, 16u, 254u, 255u}) {
        grid::Matrice<std::uint8_t> grid(columns, rows, 0, static_cast<std::uint8_t>(nb_state));
        // Few states near each other, so that cells advance.
        const unsigned spread = std::min(nb_state, 4u);
        // Draws from the top states only: 255 states give 251 to 254. As spread never exceeds
        // nb_state, the subtraction cannot go below 0.
        for (std::uint64_t i = 0; i < grid.tableau.size(); ++i)
          grid.tableau[i] = static_cast<std::uint8_t>((nb_state - 1 - random() % spread));
        for (int generation = 0; generation < 6; ++generation) {
          // Must come before the step, which overwrites grid in place.
          const auto expected = by_the_rules(grid);
          cyclic::tempsp1(grid);
          ASSERT_EQ(cells_of(grid), cells_of(expected))
              << columns << " x " << rows << " of " << nb_state << ", generation " << generation;
        }
      }
    }
  }
}

TEST(CyclicStepDeathTest, AStateWithoutCountAnywhereStops) {
  // The checks stay wherever such a state lies, the last cell of a wide grid too.
  for (const std::uint64_t at : {0u, 15u, 16u, 39u}) {
    grid::Matrice<std::uint8_t> grid(20, 1, 1, 3);
    // With 3 states the valid values are 0 to 2, so 3 is the smallest without a count.
    grid.tableau[at] = 3;
    EXPECT_EXIT(cyclic::tempsp1(grid), testing::ExitedWithCode(101),
                "neighbour state 3 has no count among the 3 states")
        << "cell " << at;
  }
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
