#include "grid/matrice.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "grid/row_window.hpp"
#include "testing/stopping.hpp"

namespace {

using e2e::run_stopping;
using grid::Matrice;
using grid::Position;

constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();

TEST(Matrice, NewDoublesTheRowsAndFillsEveryCell) {
  // The second argument counts pairs of rows: 2 becomes a hauteur of 4, and 3 * 4 gives the 12
  // cells. The third argument is the starting value of each cell, the fourth is kept as nb_state.
  const Matrice<std::uint64_t> heat(3, 2, 7, 5);
  EXPECT_EQ(heat.largeur, 3u);
  EXPECT_EQ(heat.hauteur, 4u);
  EXPECT_EQ(heat.nb_state, 5u);
  ASSERT_EQ(heat.tableau.size(), 12u);
  for (std::uint64_t i = 0; i < 12; ++i) EXPECT_EQ(heat.tableau[i], 7u);

  const Matrice<bool> life(2, 3, true);
  EXPECT_EQ(life.hauteur, 6u);
  ASSERT_EQ(life.tableau.size(), 12u);
  for (std::uint64_t i = 0; i < 12; ++i) EXPECT_TRUE(life.tableau[i]);
  // index_mut hands out a reference to a cell, which a bit-packed array of bool could not give.
  static_assert(sizeof(life.tableau[0]) == 1, "one addressable byte per cell");
}

TEST(Matrice, IndexFollowsTheFlatIndexOnly) {
  Matrice<std::uint8_t> grid(3, 2, 0, 4);
  for (std::uint64_t i = 0; i < grid.tableau.size(); ++i)
    grid.tableau[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::uint64_t x, y, flat;
  };
  for (const Case c : {Case{0, 0, 0}, Case{2, 0, 2}, Case{0, 1, 3}, Case{3, 0, 3}, Case{7, 1, 10},
                       Case{2, 3, 11}, Case{11, 0, 11}}) {
    EXPECT_EQ(grid.index(c.x, c.y), c.flat) << "(" << c.x << ", " << c.y << ")";
    EXPECT_EQ(&grid.index_mut(c.x, c.y), &grid.tableau[c.flat]);
  }
}

TEST(MatriceDeathTest, IndexPastTheCellsStopsNamingTheCaller) {
  const Matrice<std::uint8_t> grid(3, 2, 0, 4);
  // 3 * 3 + 3 = 12 is the first flat index past the 12 cells, and so is 4 * 3 + 0 in the next
  // check.
  EXPECT_EXIT((void)grid.index(3, 3), testing::ExitedWithCode(101),
              "cell \\(3, 3\\) lies past the 12 cells of the grid "
              "\\(grid/tests/matrice_test.cpp:[0-9]+:[0-9]+\\)");
  EXPECT_EXIT((void)grid.index(0, 4), testing::ExitedWithCode(101), "lies past the 12 cells");
  // The product y * largeur is checked before x is added. With y = 1 the product is 3, so a huge x
  // gets past it and is caught by the addition instead.
  EXPECT_EXIT((void)grid.index(0, u64_max), testing::ExitedWithCode(101),
              "overflow in 18446744073709551615 \\* 3 \\(grid/tests/matrice_test.cpp");
  EXPECT_EXIT((void)grid.index(u64_max, 1), testing::ExitedWithCode(101),
              "overflow in 3 \\+ 18446744073709551615 \\(grid/tests/matrice_test.cpp");
}

// A zero on either side gives 0 cells, so even (0, 0), whose flat index is 0, must be refused.
TEST(MatriceDeathTest, GridsWithoutCellsRefuseEveryIndex) {
  Matrice<std::uint64_t> no_columns(0, 5, 0, 1);
  Matrice<bool> no_rows(5, 0, false);
  EXPECT_EQ(no_columns.tableau.size(), 0u);
  EXPECT_EQ(no_rows.tableau.size(), 0u);
  EXPECT_EXIT((void)no_columns.index(0, 0), testing::ExitedWithCode(101), "past the 0 cells");
  EXPECT_EXIT(no_rows.index_mut(0, 0) = true, testing::ExitedWithCode(101), "past the 0 cells");
}

TEST(MatriceDeathTest, NewReportsItsOverflowsInOrder) {
  // The doubling of the rows comes first, then largeur * 2, then that product * rows.
  EXPECT_EXIT((Matrice<std::uint8_t>(1, std::uint64_t{1} << 63, 0, 0)),
              testing::ExitedWithCode(101), "overflow in 9223372036854775808 \\* 2 ");
  // The rows are 0 here, yet largeur * 2 is still computed and overflows: 2^63 * 2 = 2^64.
  EXPECT_EXIT((Matrice<std::uint8_t>(std::uint64_t{1} << 63, 0, 0, 0)),
              testing::ExitedWithCode(101), "overflow in 9223372036854775808 \\* 2 ");
  // 2^62 * 2 = 2^63 still fits, and the overflow comes from multiplying it by the 2 rows. The text
  // equals that of the two checks above, so it cannot tell which of them fired.
  EXPECT_EXIT((Matrice<std::uint8_t>(std::uint64_t{1} << 62, 2, 0, 0)),
              testing::ExitedWithCode(101), "overflow in 9223372036854775808 \\* 2 ");
}

TEST(MatriceDeathTest, NewReportsDistinctPlacesForItsThreeChecks) {
  const auto doubling =
      run_stopping([] { Matrice<std::uint8_t>(1, std::uint64_t{1} << 63, 0, 0); });
  const auto columns = run_stopping([] { Matrice<std::uint8_t>(std::uint64_t{1} << 63, 0, 0, 0); });
  const auto count = run_stopping([] { Matrice<std::uint8_t>(std::uint64_t{1} << 62, 3, 0, 0); });
  for (const auto& stopped : {doubling, columns, count}) {
    EXPECT_EQ(stopped.status, 101);
    EXPECT_TRUE(stopped.place().starts_with("grid/include/grid/matrice.hpp:")) << stopped.error;
  }
  EXPECT_NE(count.error, columns.error);
  EXPECT_THAT(count.error, testing::HasSubstr("overflow in 9223372036854775808 * 3"));
  EXPECT_NE(doubling.place(), columns.place());
  EXPECT_NE(columns.place(), count.place());
  EXPECT_NE(doubling.place(), count.place());
}

TEST(MatriceDeathTest, CellsThatNeedMoreBytesThanTheLargestSignedSizeStop) {
  // 2^30 columns by 2^31 doubled rows are 2^61 cells, which fits 64 bits. At 8 bytes each they
  // need 2^64 bytes, so the byte count has to be bounded separately from the cell count.
  EXPECT_EXIT((Matrice<std::uint64_t>(std::uint64_t{1} << 30, std::uint64_t{1} << 30, 0, 0)),
              testing::ExitedWithCode(101), "cannot allocate 2305843009213693952 cells of 8 bytes");
}

TEST(MatriceDeathTest, RefusedMemoryStopsWithADiagnostic) {
  // 2^40 bytes is below the signed-size bound but far beyond this machine.
  EXPECT_EXIT((Matrice<std::uint8_t>(std::uint64_t{1} << 19, std::uint64_t{1} << 20, 0, 0)),
              testing::ExitedWithCode(101), "cannot allocate 1099511627776 cells of 1 byte");
}

TEST(Matrice, CloneSharesNothing) {
  Matrice<std::uint64_t> source(2, 1, 5, 9);
  Matrice<std::uint64_t> copy = source.clone();
  EXPECT_EQ(copy.largeur, 2u);
  EXPECT_EQ(copy.hauteur, 2u);
  EXPECT_EQ(copy.nb_state, 9u);
  // Different cells are written on the two sides, so that sharing in either direction would show
  // up in the reads below.
  copy.index_mut(1, 1) = 1;
  source.index_mut(0, 0) = 2;
  EXPECT_EQ(source.index(1, 1), 5u);
  EXPECT_EQ(copy.index(0, 0), 5u);

  Matrice<bool> life(1, 1, false);
  Matrice<bool> life_copy = life.clone();
  life_copy.index_mut(0, 1) = true;
  EXPECT_FALSE(life.index(0, 1));
}

TEST(Matrice, RectangularOnlyWhileTheCellsAreExactlyTheRows) {
  EXPECT_TRUE((Matrice<std::uint8_t>(3, 2, 0, 4).rectangular()));
  EXPECT_TRUE((Matrice<std::uint64_t>(0, 2, 0, 4).rectangular()));
  EXPECT_TRUE((Matrice<bool>(2, 0, false).rectangular()));
  Matrice<std::uint8_t> wider(3, 2, 0, 4);
  // The fields are public and can drift from tableau: 4 * 4 = 16 no longer matches the 12 cells.
  // Below, 3 * 3 = 9 fails in the same way from the other side.
  wider.largeur = 4;
  EXPECT_FALSE(wider.rectangular());
  Matrice<bool> odd(3, 2, false);
  odd.hauteur = 3;
  EXPECT_FALSE(odd.rectangular());
  Matrice<std::uint8_t> huge(0, 1, 0, 4);
  huge.largeur = u64_max;  // largeur * hauteur overflows
  EXPECT_FALSE(huge.rectangular());
}

// Rows y - 1 to y + 1 of the window, columns -1 to largeur, the border included.
template <typename Window>
std::vector<std::vector<int>> around(const Window& window, std::int64_t y, std::int64_t largeur) {
  std::vector<std::vector<int>> rows;
  for (std::int64_t row = y - 1; row <= y + 1; ++row) {
    std::vector<int> cells;
    for (std::int64_t x = -1; x <= largeur; ++x) cells.push_back(window.row(row)[x]);
    rows.push_back(cells);
  }
  return rows;
}

// Each case for a window that copies each row as it is needed and one that copies it ahead.
template <typename Case>
void for_both_windows(Case check) {
  check(std::false_type{});
  check(std::true_type{});
}

TEST(RowWindow, HoldsTheRowsAroundEachRowAsTheyWere) {
  for_both_windows([](auto ahead) {
    Matrice<std::uint8_t> grid(3, 2, 0, 4);
    for (std::uint64_t i = 0; i < 12; ++i) grid.tableau[i] = static_cast<std::uint8_t>(i + 1);
    grid::RowWindow<std::uint8_t, ahead> window(grid, 9);
    using Rows = std::vector<std::vector<int>>;
    const Rows expected[] = {
        {{9, 9, 9, 9, 9}, {9, 1, 2, 3, 9}, {9, 4, 5, 6, 9}},
        {{9, 1, 2, 3, 9}, {9, 4, 5, 6, 9}, {9, 7, 8, 9, 9}},
        {{9, 4, 5, 6, 9}, {9, 7, 8, 9, 9}, {9, 10, 11, 12, 9}},
        {{9, 7, 8, 9, 9}, {9, 10, 11, 12, 9}, {9, 9, 9, 9, 9}},
    };
    for (std::uint64_t y = 0; y < 4; ++y) {
      window.move_to(y);
      EXPECT_EQ(around(window, static_cast<std::int64_t>(y), 3), expected[y])
          << "row " << y << (ahead ? ", copied ahead" : "");
      for (std::uint64_t x = 0; x < 3; ++x) grid.index_mut(x, y) = 0;  // rewritten after reading
    }
  });
}

TEST(RowWindow, OneColumnAndNoColumns) {
  for_both_windows([](auto ahead) {
    using Rows = std::vector<std::vector<int>>;
    const Matrice<std::uint8_t> column(1, 1, 5, 4);
    grid::RowWindow<std::uint8_t, ahead> window(column, 0);
    window.move_to(0);
    EXPECT_EQ(around(window, 0, 1), (Rows{{0, 0, 0}, {0, 5, 0}, {0, 5, 0}})) << ahead;
    window.move_to(1);
    EXPECT_EQ(around(window, 1, 1), (Rows{{0, 5, 0}, {0, 5, 0}, {0, 0, 0}})) << ahead;
    const Matrice<std::uint8_t> empty(0, 1, 5, 4);
    grid::RowWindow<std::uint8_t, ahead> no_columns(empty, 3);
    no_columns.move_to(0);
    EXPECT_EQ(around(no_columns, 0, 0), (Rows{{3, 3}, {3, 3}, {3, 3}})) << ahead;
  });
}

TEST(Coovois, GivesTheBlockRowByRow) {
  const Position expected[9] = {{4, 6}, {5, 6}, {6, 6}, {4, 7}, {5, 7},
                                {6, 7}, {4, 8}, {5, 8}, {6, 8}};
  for (std::int64_t i = 0; i < 9; ++i) EXPECT_EQ(grid::coovois(i, 5, 7), expected[i]) << i;
  struct Case {
    std::int64_t i, x, y;
    Position position;
  };
  // Outside 0 to 8 the offsets are i % 3 and (i / 3) % 3 with truncating division. For i = -1 they
  // are -1 and 0, so (5, 5) gives (3, 4); for i = 13 they are 1 and 1, which gives (5, 5).
  for (const Case c : {Case{0, 0, 0, {-1, -1}}, Case{8, 5, 7, {6, 8}}, Case{-1, 5, 5, {3, 4}},
                       Case{-3, 5, 5, {4, 3}}, Case{9, 5, 5, {4, 4}}, Case{13, 5, 5, {5, 5}}})
    EXPECT_EQ(grid::coovois(c.i, c.x, c.y), c.position) << c.i;
}

TEST(CoovoisDeathTest, AdditionComesBeforeSubtraction) {
  // (x + 0) - 1 would fit, but x + 1 comes first and overflows.
  EXPECT_EXIT(grid::coovois(1, i64_max, 0), testing::ExitedWithCode(101),
              "overflow in 9223372036854775807 \\+ 1 \\(grid/tests/matrice_test.cpp");
  // Adding 0 to the smallest value fits, so here it is the subtraction that overflows.
  EXPECT_EXIT(grid::coovois(0, i64_min, 0), testing::ExitedWithCode(101),
              "overflow in -9223372036854775808 - 1 \\(grid/tests/matrice_test.cpp");
  EXPECT_EXIT(grid::coovois(8, 0, i64_max), testing::ExitedWithCode(101),
              "overflow in 9223372036854775807 \\+ 2 ");
}

TEST(GenRan, DrawsEveryCellBelowTheLimit) {
  // The limit is nb_state, here 3. The starting value 200 lies outside the range, so a cell left
  // unwritten would appear in the set; with 1600 cells, missing one of the three values by chance
  // is practically impossible.
  Matrice<std::uint8_t> grid(40, 20, 200, 3);
  grid::gen_ran(grid);
  std::set<int> seen;
  for (std::uint64_t i = 0; i < grid.tableau.size(); ++i) seen.insert(grid.tableau[i]);
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2}));

  Matrice<std::uint64_t> single(4, 4, 9, 1);
  grid::gen_ran(single);
  for (std::uint64_t i = 0; i < single.tableau.size(); ++i) EXPECT_EQ(single.tableau[i], 0u);
}

TEST(GenRan, IsUnbiasedOverALargeRange) {
  // With n = 3 * 2^62 a biased reduction (x mod n) makes the lowest third twice as likely.
  const std::uint64_t n = 3 * (std::uint64_t{1} << 62);
  int low = 0;
  constexpr int draws = 30000;
  // 2^64 is 4 * 2^62, so x mod n would send two of four equal parts to the lowest third and give
  // about 15000 hits. An even draw gives about 10000, and the tolerance of 1500 keeps the two
  // apart.
  for (int i = 0; i < draws; ++i) low += grid::random_below(n) < n / 3 ? 1 : 0;
  EXPECT_NEAR(low, draws / 3, draws / 20);
}

TEST(GenRanDeathTest, AnEmptyRangeStopsBeforeAnyWrite) {
  // The limit of 0 is harmless while there is no cell to draw for; the same limit on a grid with
  // cells stops the program.
  Matrice<std::uint64_t> empty(0, 3, 0, 0);
  grid::gen_ran(empty);  // no cell, no draw
  Matrice<std::uint64_t> grid(2, 2, 5, 0);
  EXPECT_EXIT(grid::gen_ran(grid), testing::ExitedWithCode(101),
              "cannot draw a random value from the empty range \\[0, 0\\) \\(grid/src/");
}

}  // namespace
