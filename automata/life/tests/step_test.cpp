/*
 * Checks one generation of the automaton, in which positions outside the grid count as live
 * neighbours. Hand-made cases, written as pictures or set cell by cell, pin down the corners, the
 * edges and the ordinary rule inside. Random grids are then stepped by both tempsp1 and
 * by_the_rules, a plain cell-by-cell version, and must agree after each generation. tempsp1
 * changes its grid in place, so an expected result that depends on the old cells has to be
 * computed before the call.
 */
#include "life/step.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using grid::Matrice;

// One string per cell row, '#' for a live cell and '.' for a dead one.
using Picture = std::vector<std::string>;

// Needs at least one row and an even number of them, since the grid is sized in text rows of two
// cell rows each; a last odd row would be dropped. The first row sets the width, so the others
// must be no shorter.
Matrice<bool> from_picture(const Picture& rows) {
  Matrice<bool> grid(rows.at(0).size(), rows.size() / 2, false);
  for (std::uint64_t y = 0; y < grid.hauteur; ++y) {
    for (std::uint64_t x = 0; x < grid.largeur; ++x) grid.index_mut(x, y) = rows[y][x] == '#';
  }
  return grid;
}

Picture picture(const Matrice<bool>& grid) {
  Picture rows(grid.hauteur, std::string(grid.largeur, '.'));
  for (std::uint64_t y = 0; y < grid.hauteur; ++y) {
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      if (grid.index(x, y)) rows[y][x] = '#';
    }
  }
  return rows;
}

// The cells at distance depth from the border, without the four corners of that ring.
Picture ring(std::uint64_t largeur, std::uint64_t hauteur, std::uint64_t depth) {
  Picture rows(hauteur, std::string(largeur, '.'));
  // The subtraction is unsigned, so depth must be smaller than both sides. For 5 x 6 cells at
  // depth 1, right is 3 and bottom is 4.
  const std::uint64_t right = largeur - 1 - depth;
  const std::uint64_t bottom = hauteur - 1 - depth;
  for (std::uint64_t y = depth; y <= bottom; ++y) {
    for (std::uint64_t x = depth; x <= right; ++x) {
      const bool on_column = x == depth || x == right;
      const bool on_row = y == depth || y == bottom;
      // A corner lies on both a column and a row of the ring and an inner cell on neither, so the
      // inequality leaves out both.
      if (on_column != on_row) rows[y][x] = '#';
    }
  }
  return rows;
}

// The height is in text rows: Size{5, 3} makes a grid of 5 x 6 cells.
struct Size {
  std::uint64_t columns;
  std::uint64_t text_rows;
};

// At first an edge cell counts its 3 outside positions and is born, a corner counts 5 and an inner
// cell 0. In the second step (2, 0) counts 3 outside and 2 beside it and dies, while (2, 1) sees
// the three live cells above it and is born; (1, 1) sees four and stays dead.
TEST(LifeStep, AllDeadGridBecomesItsOuterRingAndThenTheNextRingIn) {
  Matrice<bool> grid = from_picture({".....", ".....", ".....", ".....", ".....", "....."});
  life::tempsp1(grid);
  EXPECT_EQ(picture(grid), (Picture{".###.", "#...#", "#...#", "#...#", "#...#", ".###."}));
  life::tempsp1(grid);
  EXPECT_EQ(picture(grid), (Picture{".....", "..#..", ".#.#.", ".#.#.", "..#..", "....."}));
}

// Two columns are the least for this: in a single column each cell has positions outside on both
// sides, six or more in all. A 2 x 2 grid is all corners, so its expected ring is empty.
TEST(LifeStep, AllDeadGridAtLeastTwoWideBecomesItsOuterRingWithoutCorners) {
  for (const Size size :
       {Size{2, 1}, Size{2, 2}, Size{2, 5}, Size{3, 1}, Size{10, 3}, Size{31, 12}}) {
    Matrice<bool> grid(size.columns, size.text_rows, false);
    life::tempsp1(grid);
    EXPECT_EQ(picture(grid), ring(grid.largeur, grid.hauteur, 0))
        << size.columns << " x " << size.text_rows;
  }
}

TEST(LifeStep, SecondStepMovesTheRingOneCellInward) {
  for (const Size size : {Size{5, 3}, Size{6, 3}, Size{7, 4}, Size{12, 5}, Size{40, 9}}) {
    Matrice<bool> grid(size.columns, size.text_rows, false);
    life::tempsp1(grid);
    life::tempsp1(grid);
    EXPECT_EQ(picture(grid), ring(grid.largeur, grid.hauteur, 1))
        << size.columns << " x " << size.text_rows;
  }
}

// Birth takes exactly 3. A cell of a single column has at least 6 positions outside, and each cell
// of the 2 x 2 grid has 5, so none can ever be born.
TEST(LifeStep, OneColumnAndTwoByTwoGridsStayDead) {
  for (const Size size : {Size{1, 1}, Size{1, 2}, Size{1, 7}, Size{2, 1}}) {
    Matrice<bool> grid(size.columns, size.text_rows, false);
    const Picture dead = picture(grid);
    for (int step = 1; step <= 20; ++step) {
      life::tempsp1(grid);
      ASSERT_EQ(picture(grid), dead)
          << size.columns << " x " << size.text_rows << ", step " << step;
    }
  }
}

// Corners and the cells of a one-column grid have at least four positions outside.
TEST(LifeStep, CellsWithFourOrMoreOutsidePositionsAreDeadWhateverTheirNeighbours) {
  const std::vector<Picture> starts = {
      {"#####", "#####", "#####", "#####"},
      {"#.#.#", ".#.#.", "##.##", "..#.."},
      {"##.##", "##.##", "..#..", "##.##", "##.##", "....."},
  };
  for (const Picture& start : starts) {
    Matrice<bool> grid = from_picture(start);
    // A corner has 5 positions outside, which is too many for a live cell to survive and for a
    // dead one to be born, whatever the picture holds.
    const std::uint64_t right = grid.largeur - 1;
    const std::uint64_t bottom = grid.hauteur - 1;
    for (int step = 1; step <= 5; ++step) {
      life::tempsp1(grid);
      EXPECT_FALSE(grid.index(0, 0)) << start[0] << "..., step " << step;
      EXPECT_FALSE(grid.index(right, 0)) << start[0] << "..., step " << step;
      EXPECT_FALSE(grid.index(0, bottom)) << start[0] << "..., step " << step;
      EXPECT_FALSE(grid.index(right, bottom)) << start[0] << "..., step " << step;
    }
  }
  Matrice<bool> column = from_picture({"#", "#", "#", ".", "#", "#"});
  life::tempsp1(column);
  EXPECT_EQ(picture(column), (Picture{".", ".", ".", ".", ".", "."}));
}

// An edge cell counts 3 for its outside positions, plus its live neighbours inside.
TEST(LifeStep, LiveEdgeCellSurvivesAloneAndDiesWithOneLiveNeighbourInside) {
  struct Case {
    const char* edge;
    std::uint64_t x, y;                      // on that edge of a 5 x 6 grid, not a corner
    std::uint64_t neighbour_x, neighbour_y;  // one of its five neighbours inside
  };
  for (const Case c : {Case{"top", 2, 0, 2, 1}, Case{"bottom", 2, 5, 1, 4},
                       Case{"left", 0, 3, 1, 2}, Case{"right", 4, 2, 4, 3}}) {
    Matrice<bool> alone(5, 3, false);
    alone.index_mut(c.x, c.y) = true;
    // The count is 3, from outside alone, and a live cell survives on that.
    life::tempsp1(alone);
    EXPECT_TRUE(alone.index(c.x, c.y)) << c.edge << " edge, alone";

    Matrice<bool> crowded(5, 3, false);
    crowded.index_mut(c.x, c.y) = true;
    crowded.index_mut(c.neighbour_x, c.neighbour_y) = true;
    // The neighbour raises the count to 4, one more than a live cell survives.
    life::tempsp1(crowded);
    EXPECT_FALSE(crowded.index(c.x, c.y)) << c.edge << " edge, one neighbour";
  }
}

// The cell (2, 2) of a 5 x 6 grid has all its neighbours inside, so the count is just the number
// of cells set here.
TEST(LifeStep, StandardRuleHoldsAwayFromTheEdges) {
  struct Case {
    bool live;
    int neighbours;
    bool after;
  };
  const Case cases[] = {
      {false, 0, false}, {false, 1, false}, {false, 2, false}, {false, 3, true},  {false, 4, false},
      {false, 5, false}, {false, 6, false}, {false, 7, false}, {false, 8, false}, {true, 0, false},
      {true, 1, false},  {true, 2, true},   {true, 3, true},   {true, 4, false},  {true, 5, false},
      {true, 6, false},  {true, 7, false},  {true, 8, false},
  };
  // The eight neighbours of (2, 2), in two orders, so that every one of them is counted.
  const int around[8][2] = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}};
  for (const Case c : cases) {
    for (const bool reversed : {false, true}) {
      Matrice<bool> grid(5, 3, false);
      grid.index_mut(2, 2) = c.live;
      for (int n = 0; n < c.neighbours; ++n) {
        // With 3 neighbours, the first order sets the row above the cell and the reversed one the
        // row below it.
        const auto& p = around[reversed ? 7 - n : n];
        grid.index_mut(static_cast<std::uint64_t>(p[0]), static_cast<std::uint64_t>(p[1])) = true;
      }
      life::tempsp1(grid);
      EXPECT_EQ(grid.index(2, 2), c.after)
          << (c.live ? "live" : "dead") << " cell with " << c.neighbours << " neighbours"
          << (reversed ? ", last ones first" : "");
    }
  }
}

// The generation straight from its rules: the eight positions of each cell in the snapshot,
// one outside the grid counting as live.
Matrice<bool> by_the_rules(const Matrice<bool>& start) {
  // Starting from a copy lets cells that neither branch below touches keep their state, while
  // start stays unchanged as the snapshot to count from.
  Matrice<bool> mat = start.clone();
  const auto width = static_cast<std::int64_t>(mat.largeur);
  const auto height = static_cast<std::int64_t>(mat.hauteur);
  // Does no bounds check of its own; the caller must know that x and y are inside.
  const auto cell = [&start, width](std::int64_t x, std::int64_t y) {
    return start.tableau[static_cast<std::uint64_t>(x + y * width)];
  };
  for (std::int64_t x = 0; x < width; ++x) {
    for (std::int64_t y = 0; y < height; ++y) {
      int vivant = 0;
      for (std::int64_t i = 0; i < 9; ++i) {
        // i runs through the 3 x 3 block row by row: 0 is up and left, 4 the cell itself, 5 the
        // one to its right. The signed type makes the column left of 0 come out as -1 instead of
        // wrapping round.
        const std::int64_t u = x + i % 3 - 1, v = y + i / 3 - 1;
        if (i == 4) continue;
        // The bounds come first, so that cell is reached only for a position inside.
        if (u < 0 || u >= width || v < 0 || v >= height || cell(u, v)) ++vivant;
      }
      const bool c = cell(x, y);
      // A count of 2 reaches neither branch, nor does a live cell with 3, and both stay as they
      // are.
      if ((c && vivant > 3) || vivant < 2) {
        mat.tableau[static_cast<std::uint64_t>(x + y * width)] = false;
      } else if (!c && vivant == 3) {
        mat.tableau[static_cast<std::uint64_t>(x + y * width)] = true;
      }
    }
  }
  return mat;
}

// Widths that are no multiple of a block end in one that overlaps the block before: 33 columns are
// done from columns 0 and 1, and 97 from 0, 32, 64 and 65. Widths below sixteen go one cell at a
// time.
TEST(LifeStep, FollowsTheRulesOnRandomGrids) {
  std::mt19937 random(7);
  // Widths around the sixteen or thirty-two cells that the step takes at once.
  for (const std::uint64_t columns :
       {1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u, 97u}) {
    for (const std::uint64_t rows : {1u, 2u, 3u, 6u}) {
      for (const unsigned density : {2u, 3u, 8u}) {
        Matrice<bool> grid(columns, rows, false);
        for (std::uint64_t i = 0; i < grid.tableau.size(); ++i)
          grid.tableau[i] = random() % density == 0;
        // Each generation starts from the result of the last, so later ones also test patterns
        // that the rule itself has formed.
        for (int generation = 0; generation < 6; ++generation) {
          const Matrice<bool> expected = by_the_rules(grid);
          life::tempsp1(grid);
          ASSERT_EQ(picture(grid), picture(expected))
              << columns << " x " << rows << ", one in " << density << " live, generation "
              << generation;
        }
      }
    }
  }
}

}  // namespace
