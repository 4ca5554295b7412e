#include "heat/step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "heat/start.hpp"
#include "testing/stopping.hpp"

namespace {

using Grid = grid::Matrice<std::uint64_t>;
using Rows = std::vector<std::vector<std::uint64_t>>;
using e2e::run_stopping;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// A grid holding the given cell rows (an even number of them, all of one width).
Grid make_grid(const Rows& rows, std::uint64_t nb_state) {
  Grid mat(rows.at(0).size(), rows.size() / 2, 0, nb_state);
  for (std::uint64_t y = 0; y < rows.size(); ++y)
    for (std::uint64_t x = 0; x < rows[y].size(); ++x) mat.index_mut(x, y) = rows[y][x];
  return mat;
}

Rows rows_of(const Grid& mat) {
  Rows rows(mat.hauteur, std::vector<std::uint64_t>(mat.largeur));
  for (std::uint64_t y = 0; y < mat.hauteur; ++y)
    for (std::uint64_t x = 0; x < mat.largeur; ++x) rows[y][x] = mat.index(x, y);
  return rows;
}

TEST(NewValue, MultipliesInDoublesAndRoundsHalvesUp) {
  // The constant the double arithmetic must use: the double nearest to 0.88888888.
  static_assert(std::bit_cast<std::uint64_t>(0.88888888) == 0x3FEC71C717AC1923);
  struct Case {
    std::uint64_t sum;
    std::uint64_t expected;
  };
  for (const Case c : {
           Case{0, 0}, Case{3, 0}, Case{24, 3}, Case{36, 4}, Case{51, 6}, Case{57, 6}, Case{59, 7},
           Case{150000000, 16666667},  // exactly 16666666.5
           Case{50000000, 5555556},
           Case{1250000009, 138888889},      // 138888888.5 in doubles, below it in decimals
           Case{9 * 50000000ull, 50000000},  // 49999999.5 reaches the limit
           Case{9 * 50000001ull, 50000000},  // stays below the limit
       })
    EXPECT_EQ(heat::new_value(c.sum), c.expected) << "sum " << c.sum;
}

TEST(Tempsp1, ThreeByFourGridOverTwoGenerations) {
  Grid mat(3, 2, 4, 9);
  heat::tempsp1(mat);
  EXPECT_EQ(rows_of(mat), (Rows{{6, 6, 6}, {4, 4, 4}, {4, 4, 4}, {3, 3, 3}}));
  heat::tempsp1(mat);
  // The edge cells of row 0 sum to 59, the middle one to 57: beside the grid counts the
  // edge cell's own 6 in rows 0 and 1 alike.
  EXPECT_EQ(rows_of(mat), (Rows{{7, 6, 7}, {4, 5, 4}, {4, 4, 4}, {2, 2, 2}}));
  EXPECT_EQ(mat.nb_state, 9u);
}

TEST(Tempsp1, BesideTheGridCountsTheCellItselfInEveryRow) {
  // One column: every position left or right, above and below the cell's row too, counts the
  // cell's own value, never the value of the row it lies in.
  Grid mat = make_grid({{0}, {9}, {2}, {5}}, 9);
  heat::tempsp1(mat);
  // 27 + 9 = 36; 9 stays at the limit; 7 * 2 + 9 + 5 = 28; 3 * 5 + 5 + 2 + 5 = 27.
  EXPECT_EQ(rows_of(mat), (Rows{{4}, {9}, {3}, {3}}));
}

TEST(Tempsp1, CellsAtOrAboveTheLimitKeepTheirValueButStillCount) {
  Grid mat = make_grid({{20, 9}, {0, 0}}, 9);
  heat::tempsp1(mat);
  // (0, 1): its own 0 beside, 20 and 9 above it: 29 gives 3.22.
  // (1, 1): 20 + 9 + the snapshot's 0 for (0, 1), which is already 3 in the live grid.
  EXPECT_EQ(rows_of(mat), (Rows{{20, 9}, {3, 3}}));
}

TEST(Tempsp1, LimitZeroOrOneOverZeroCellsChangesNothing) {
  struct Case {
    Rows rows;
    std::uint64_t nb_state;
  };
  for (const Case& c : {Case{{{0, 5, 0}, {7, 0, u64_max / 9}}, 0},
                        Case{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1}}) {
    Grid mat = make_grid(c.rows, c.nb_state);
    for (int generation = 0; generation < 3; ++generation) heat::tempsp1(mat);
    EXPECT_EQ(rows_of(mat), c.rows) << "nb_state " << c.nb_state;
  }
}

// Each kind of block position adds in a place of its own, and the diagnostic names it.
class Tempsp1Overflow : public ::testing::Test {
 protected:
  static e2e::Stopped stop(Rows rows, std::uint64_t nb_state) {
    return run_stopping([&] {
      Grid mat = make_grid(rows, nb_state);
      heat::tempsp1(mat);
    });
  }
  static constexpr const char* in_step = "^heat/src/step\\.cpp:[0-9]+:[0-9]+$";
};

TEST_F(Tempsp1Overflow, AboveBesideAndInsideAreDistinctPlaces) {
  // The limit 2^64 - 1: the second position above cell (0, 0) overflows.
  const auto above = stop({{u64_max >> 1, u64_max >> 1}, {0, 0}}, u64_max);
  // 1 + 1 + 1 from above, then the cell's own value beside it.
  const auto beside = stop({{u64_max}, {0}}, 1);
  // The cell's own value beside it, then the same value inside.
  const auto inside = stop({{u64_max}, {0}}, 0);
  for (const auto* stopped : {&above, &beside, &inside}) {
    EXPECT_EQ(stopped->status, 101) << stopped->error;
    EXPECT_THAT(stopped->place(), ::testing::MatchesRegex(in_step)) << stopped->error;
  }
  EXPECT_THAT(
      above.error,
      ::testing::HasSubstr("arithmetic overflow in 18446744073709551615 + 18446744073709551615"));
  EXPECT_THAT(beside.error,
              ::testing::HasSubstr("arithmetic overflow in 3 + 18446744073709551615"));
  EXPECT_THAT(
      inside.error,
      ::testing::HasSubstr("arithmetic overflow in 18446744073709551615 + 18446744073709551615"));
  EXPECT_NE(above.place(), beside.place());
  EXPECT_NE(above.place(), inside.place());
  EXPECT_NE(beside.place(), inside.place());
}

TEST_F(Tempsp1Overflow, ColumnsAreVisitedBeforeRows) {
  // Cells (1, 0) and (0, 1) both overflow, (1, 0) beside the grid and (0, 1) inside it; a
  // column-major visit meets (0, 1) first.
  const std::uint64_t third = u64_max / 3;
  const auto inside = stop({{u64_max}, {0}}, 0);
  const auto order = stop({{0, third}, {third, 0}}, 0);
  EXPECT_EQ(order.status, 101);
  EXPECT_EQ(order.place(), inside.place()) << order.error;
}

// The generation straight from its rules: column by column over a snapshot, each block
// position by its kind, every sum checked, the new value rounded by std::round.
enum class Kind { above, beside, inside };

struct Overflow {
  std::string operands;  // "left + right"
  Kind kind;
};

struct Generation {
  Grid mat;
  std::optional<Overflow> overflow;  // the first addition that overflows, if one does
};

Generation by_the_rules(const Grid& start) {
  Generation result{start.clone(), std::nullopt};
  Grid& mat = result.mat;
  const Grid tmp = start.clone();
  const auto width = static_cast<std::int64_t>(mat.largeur);
  const auto height = static_cast<std::int64_t>(mat.hauteur);
  for (std::int64_t x = 0; x < width; ++x) {
    for (std::int64_t y = 0; y < height; ++y) {
      const auto ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
      std::uint64_t tempmoy = 0;
      for (std::int64_t i = 0; i < 9; ++i) {
        const std::int64_t column = x + i % 3 - 1, row = y + i / 3 - 1;
        if (row >= height) continue;
        const Kind kind = row < 0                         ? Kind::above
                          : column < 0 || column >= width ? Kind::beside
                                                          : Kind::inside;
        const std::uint64_t addend =
            kind == Kind::above ? mat.nb_state
            : kind == Kind::beside
                ? mat.index(ux, uy)
                : tmp.index(static_cast<std::uint64_t>(column), static_cast<std::uint64_t>(row));
        std::uint64_t sum;
        if (__builtin_add_overflow(tempmoy, addend, &sum)) {
          result.overflow =
              Overflow{std::to_string(tempmoy) + " + " + std::to_string(addend), kind};
          return result;
        }
        tempmoy = sum;
      }
      const double value = static_cast<double>(tempmoy) * 0.88888888 * 0.125;
      if (mat.index(ux, uy) < mat.nb_state)
        mat.index_mut(ux, uy) = grid::saturating_cast<std::uint64_t>(std::round(value));
    }
  }
  return result;
}

TEST(NewValue, RoundsTheDoubleProductAsStdRoundDoes) {
  std::vector<std::uint64_t> sums;
  for (std::uint64_t sum = 0; sum <= 200000; ++sum) sums.push_back(sum);
  for (const std::uint64_t sum : std::vector<std::uint64_t>{
           150000000, 1250000009, 450000000, 450000009, (1ull << 53) - 1, 1ull << 53,
           (1ull << 53) + 1, u64_max / 9, u64_max / 9 + 1, u64_max - 1, u64_max})
    sums.push_back(sum);
  std::mt19937_64 random(1);
  for (int i = 0; i < 200000; ++i) sums.push_back(random() >> (random() % 64));
  for (int shift = 1; shift < 64; ++shift) {
    const std::uint64_t power = std::uint64_t{1} << shift;
    for (std::uint64_t d = 0; d < 3; ++d) sums.insert(sums.end(), {power + d, power - d});
  }
  // Sums whose value is a whole number and a half, or closest to one.
  for (std::uint64_t half = 1; half < (1ull << 52); half = half * 3 + 1) {
    const auto sum = static_cast<std::uint64_t>(static_cast<double>(2 * half + 1) / 2 / 0.11111111);
    sums.insert(sums.end(), {sum - 1, sum, sum + 1});
  }
  std::vector<std::uint64_t> together(sums.size());
  heat::new_values(sums, together);
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const std::uint64_t sum = sums[i];
    const double value = static_cast<double>(sum) * 0.88888888 * 0.125;
    const auto expected = grid::saturating_cast<std::uint64_t>(std::round(value));
    ASSERT_EQ(heat::new_value(sum), expected) << "sum " << sum;
    ASSERT_EQ(together[i], expected) << "sum " << sum << ", side by side";
  }
}

// A grid of the given size with cells drawn from [0, top], and now and then one of the values
// where the step's paths part: 0, the limit, just above it.
Grid random_grid(std::uint64_t columns, std::uint64_t rows, std::uint64_t nb_state,
                 std::uint64_t top, std::mt19937_64& random) {
  Grid mat(columns, rows, 0, nb_state);
  for (std::uint64_t i = 0; i < mat.tableau.size(); ++i) {
    const std::uint64_t special[] = {0, nb_state, nb_state + 1, top};
    mat.tableau[i] = random() % 8 == 0 ? std::min(special[random() % 4], top)
                                       : (top == u64_max ? random() : random() % (top + 1));
  }
  return mat;
}

struct Size {
  std::uint64_t columns, rows;  // text rows
};
constexpr Size sizes[] = {{1, 1}, {2, 1}, {3, 1}, {1, 3}, {2, 2}, {4, 3}, {17, 2}, {33, 5}};

TEST(Tempsp1, FollowsTheRulesOnRandomGrids) {
  std::mt19937_64 random(2);
  // Limits around the largest table of new values (7281) and the largest safe addend.
  for (const std::uint64_t nb_state : std::vector<std::uint64_t>{0, 1, 9, 100, 7281, 7282, 50000000,
                                                                 u64_max / 9 - 1, u64_max / 9}) {
    for (const Size size : sizes) {
      for (const std::uint64_t top : {nb_state, std::min(2 * nb_state + 1, u64_max / 9)}) {
        Grid mat = random_grid(size.columns, size.rows, nb_state, top, random);
        for (int generation = 0; generation < 3; ++generation) {
          const Generation expected = by_the_rules(mat);
          ASSERT_FALSE(expected.overflow);
          heat::tempsp1(mat);
          ASSERT_EQ(rows_of(mat), rows_of(expected.mat))
              << size.columns << " x " << size.rows << ", nb_state " << nb_state << ", top " << top
              << ", generation " << generation;
        }
      }
    }
  }
}

// Random starts as brivasto makes them under limits whose cells take the top bits, up to the
// largest at which no sum can overflow: the same grids as by the rules, checked sums and all.
TEST(Tempsp1, RandomStartsUnderLargeLimitsFollowTheRules) {
  for (const char* limit : {"1152921504606846976", "1500000000000000000", "2049638230412172401"}) {
    Grid mat = heat::start({83, 12}, {"brivasto", limit, "x"});
    for (int generation = 0; generation < 4; ++generation) {
      const Generation expected = by_the_rules(mat);
      ASSERT_FALSE(expected.overflow);
      heat::tempsp1(mat);
      ASSERT_EQ(rows_of(mat), rows_of(expected.mat))
          << "limit " << limit << ", generation " << generation;
    }
  }
}

TEST_F(Tempsp1Overflow, StopsAtTheFirstAdditionThatOverflowsByTheRules) {
  const e2e::Stopped kinds[] = {stop({{u64_max >> 1, u64_max >> 1}, {0, 0}}, u64_max),
                                stop({{u64_max}, {0}}, 1), stop({{u64_max}, {0}}, 0)};
  std::mt19937_64 random(3);
  int stops = 0;
  for (const std::uint64_t nb_state : std::vector<std::uint64_t>{
           0, 5, u64_max / 9, u64_max / 9 + 1, u64_max / 8, u64_max / 2, u64_max}) {
    for (const Size size : {Size{1, 1}, Size{2, 1}, Size{3, 2}, Size{5, 2}}) {
      for (const std::uint64_t top : {u64_max / 9, u64_max / 8, u64_max / 4, u64_max}) {
        Grid mat = random_grid(size.columns, size.rows, nb_state, top, random);
        const Generation expected = by_the_rules(mat);
        const std::string label = std::to_string(size.columns) + " x " + std::to_string(size.rows) +
                                  ", nb_state " + std::to_string(nb_state) + ", top " +
                                  std::to_string(top);
        if (!expected.overflow) {
          heat::tempsp1(mat);
          EXPECT_EQ(rows_of(mat), rows_of(expected.mat)) << label;
          continue;
        }
        ++stops;
        const e2e::Stopped stopped = run_stopping([&mat] { heat::tempsp1(mat); });
        EXPECT_EQ(stopped.status, 101) << label;
        EXPECT_THAT(stopped.error,
                    ::testing::HasSubstr("arithmetic overflow in " + expected.overflow->operands))
            << label;
        EXPECT_EQ(stopped.place(), kinds[static_cast<int>(expected.overflow->kind)].place())
            << label;
      }
    }
  }
  EXPECT_GT(stops, 20) << "the cases meant to overflow do not";
}

TEST_F(Tempsp1Overflow, OneLargeCellAnywhereMakesTheSumsChecked) {
  for (std::uint64_t at = 0; at < 12; ++at) {
    Grid mat(3, 2, 1, 9);
    mat.tableau[at] = u64_max - 2;
    const Generation expected = by_the_rules(mat);
    ASSERT_TRUE(expected.overflow);
    const e2e::Stopped stopped = run_stopping([&mat] { heat::tempsp1(mat); });
    EXPECT_EQ(stopped.status, 101) << "cell " << at;
    EXPECT_THAT(stopped.error,
                ::testing::HasSubstr("arithmetic overflow in " + expected.overflow->operands))
        << "cell " << at;
  }
}

TEST(Tempsp1DeathTest, OverflowStopsWithStatus101) {
  Grid mat(3, 2, u64_max >> 1, u64_max);
  EXPECT_EXIT(heat::tempsp1(mat), ::testing::ExitedWithCode(101),
              "arithmetic overflow in 18446744073709551615 \\+ 18446744073709551615 "
              "\\(heat/src/step\\.cpp:[0-9]+:[0-9]+\\)\n$");
}

}  // namespace
