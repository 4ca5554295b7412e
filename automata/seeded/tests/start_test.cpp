#include "seeded/start.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "testing/stopping.hpp"

namespace {

using Cell = std::pair<std::uint64_t, std::uint64_t>;  // column, cell row
using States = std::map<Cell, int>;

// The cells that are not 0, by position.
States non_zero(const grid::Matrice<std::uint8_t>& a) {
  States states;
  for (std::uint64_t y = 0; y < a.hauteur; ++y)
    for (std::uint64_t x = 0; x < a.largeur; ++x)
      if (a.index(x, y) != 0) states[{x, y}] = a.index(x, y);
  return states;
}

States pattern_on(std::uint16_t columns, std::uint16_t rows) {
  return non_zero(seeded::start({columns, rows}));
}

TEST(StartPattern, EightyByTwentyFour) {
  const auto a = seeded::start({80, 24});
  EXPECT_EQ(a.largeur, 80u);
  EXPECT_EQ(a.hauteur, 48u);
  EXPECT_EQ(a.nb_state, 4);
  const States expected = {
      {{79, 36}, 3}, {{0, 37}, 3}, {{1, 37}, 3},                              // writes 2, 1, 3
      {{1, 0}, 2},   {{2, 1}, 2},  {{0, 2}, 2},  {{1, 2}, 2},  {{2, 2}, 2},   // writes 4 to 8
      {{17, 1}, 1},  {{18, 2}, 1}, {{16, 3}, 1}, {{17, 3}, 1}, {{18, 3}, 1},  // writes 9 to 13
  };
  EXPECT_EQ(non_zero(a), expected);
}

TEST(StartPattern, WideEnoughTerminalKeepsTheSecondGliderInPlace) {
  const States expected = {
      {{119, 45}, 3}, {{0, 46}, 3}, {{1, 46}, 3},                              // writes 2, 1, 3
      {{1, 0}, 2},    {{2, 1}, 2},  {{0, 2}, 2},  {{1, 2}, 2},  {{2, 2}, 2},   // writes 4 to 8
      {{97, 0}, 1},   {{98, 1}, 1}, {{96, 2}, 1}, {{97, 2}, 1}, {{98, 2}, 1},  // writes 9 to 13
  };
  EXPECT_EQ(pattern_on(120, 30), expected);
}

TEST(StartPattern, NarrowTerminalsWrapTheSecondGliderIntoLaterRows) {
  // 48 columns: write 9 lands on the cell of write 7 and replaces its 2 with a 1.
  const States forty_eight = {
      {{47, 36}, 3}, {{0, 37}, 3}, {{1, 37}, 3},                            // writes 2, 1, 3
      {{1, 0}, 2},   {{2, 1}, 2},  {{0, 2}, 2},  {{1, 2}, 1}, {{2, 2}, 2},  // writes 4 to 9
      {{2, 3}, 1},   {{0, 4}, 1},  {{1, 4}, 1},  {{2, 4}, 1},               // writes 10 to 13
  };
  EXPECT_EQ(pattern_on(48, 24), forty_eight);
  // 97 columns: 97 itself is a multiple of the width, so the shape splits.
  const States ninety_seven = {
      {{96, 36}, 3}, {{0, 37}, 3}, {{1, 37}, 3},                            // writes 2, 1, 3
      {{1, 0}, 2},   {{2, 1}, 2},  {{0, 2}, 2},  {{1, 2}, 1}, {{2, 2}, 2},  // writes 4 to 8, 10
      {{0, 1}, 1},   {{96, 2}, 1}, {{0, 3}, 1},  {{1, 3}, 1},               // writes 9, 11 to 13
  };
  EXPECT_EQ(pattern_on(97, 24), ninety_seven);
  // One column: the three 3s go down the column.
  const States one = pattern_on(1, 51);
  EXPECT_EQ(one.at({0, 77}), 3);
  EXPECT_EQ(one.at({0, 78}), 3);
  EXPECT_EQ(one.at({0, 76}), 3);
}

TEST(StartPatternDeathTest, FitsExactlyWhenTheLargestFlatIndicesAreInside) {
  struct Case {
    std::uint16_t columns, rows;
    int stopping_write;  // 0: the pattern fits
  };
  const Case cases[] = {
      {25, 3, 0},    {24, 3, 11},    // 3 rows need 25 columns
      {17, 4, 0},    {16, 4, 11},    // 4 rows need 17
      {13, 5, 0},    {12, 5, 11},    // 5 rows need 13
      {10, 6, 0},    {9, 6, 11},     // 6 rows need 10
      {3, 24, 0},    {2, 24, 9},     // 24 rows need 3
      {1, 51, 0},    {1, 50, 13},    // one column needs 51 rows
      {1, 1, 1},     {80, 1, 1},     // one row never fits
      {1, 2, 1},     {80, 2, 1},     // nor do two
      {65535, 1, 1}, {65535, 2, 1},  // however wide
      {65535, 3, 0},
  };
  std::map<int, std::string> line_of_write;
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.columns) + " x " + std::to_string(c.rows);
    grid::Matrice<std::uint8_t> a(c.columns, c.rows, 0, 4);
    if (c.stopping_write == 0) {
      seeded::write_start_pattern(a, c.columns, c.rows);
      continue;
    }
    const e2e::Stopped stopped =
        e2e::run_stopping([&] { seeded::write_start_pattern(a, c.columns, c.rows); });
    EXPECT_EQ(stopped.status, 101) << size;
    EXPECT_EQ(stopped.file(), "automata/seeded/src/start.cpp") << size << ": " << stopped.error;
    EXPECT_TRUE(stopped.output.empty()) << size;
    const auto known = line_of_write.emplace(c.stopping_write, stopped.line()).first;
    EXPECT_EQ(known->second, stopped.line()) << size << ": write " << c.stopping_write;
  }
  // Distinct writes report distinct places, in the order of the writes.
  ASSERT_EQ(line_of_write.size(), 4u);
  int previous = 0;
  for (const auto& [write, line] : line_of_write) {
    EXPECT_GT(std::stoi(line), previous) << "write " << write;
    previous = std::stoi(line);
  }
}

}  // namespace
