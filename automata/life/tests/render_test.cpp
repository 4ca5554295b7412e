/*
 * Checks the renderer's output byte for byte, when writes succeed and when they fail. Small grids
 * are compared with frames written out by hand, random ones with by_the_rules, which writes one
 * glyph at a time straight from the cells. Those comparisons pass both drawings as callables, so
 * that they can be drawn repeatedly under output_cases. A grid made for a number of text rows has
 * twice as many cell rows.
 */
#include "life/render.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "grid/stream.hpp"
#include "testing/same_output.hpp"
#include "testing/sinks.hpp"

namespace {

using grid::Matrice;

// Moves the cursor to row 1, column 1, so that a frame is drawn over the one before.
const std::string home = "\x1b[1;1H";

// The count is of glyphs, not bytes: the full block takes three bytes in UTF-8, so the fill
// constructor of std::string, which repeats a single char, cannot make it.
std::string repeated(std::string_view glyph, std::uint64_t count) {
  std::string text;
  for (std::uint64_t i = 0; i < count; ++i) text += glyph;
  return text;
}

std::string rendered(const Matrice<bool>& grid) {
  e2e::StringSink sink;
  EXPECT_TRUE(life::fmt(grid, sink));
  return sink.text;
}

TEST(LifeRenderer, UniformGridIsHomeAndOneGlyphPerPairOfCells) {
  struct Size {
    std::uint64_t columns, text_rows;
  };
  for (const Size size : {Size{1, 1}, Size{3, 2}, Size{10, 3}, Size{80, 24}}) {
    // Two stacked cells share a glyph: 80 x 24 has 3840 cells but 1920 glyphs.
    const std::uint64_t glyphs = size.columns * size.text_rows;
    EXPECT_EQ(rendered(Matrice<bool>(size.columns, size.text_rows, false)),
              home + std::string(glyphs, ' '))
        << size.columns << " x " << size.text_rows << ", all dead";
    EXPECT_EQ(rendered(Matrice<bool>(size.columns, size.text_rows, true)),
              home + repeated("\xe2\x96\x88", glyphs))
        << size.columns << " x " << size.text_rows << ", all live";
  }
}

TEST(LifeRenderer, OnlyLowerCellLiveIsTheLowerHalfBlock) {
  Matrice<bool> grid(1, 1, false);
  grid.index_mut(0, 1) = true;
  EXPECT_EQ(rendered(grid), "\x1b[1;1H\xe2\x96\x84");
}

// Each of the four glyphs once, so that both their choice and their order show.
TEST(LifeRenderer, GlyphsFollowRowPairsThenColumns) {
  Matrice<bool> grid(2, 2, false);
  grid.index_mut(0, 0) = true;  // (0, 0) over (0, 1): upper half
  grid.index_mut(1, 1) = true;  // (1, 0) over (1, 1): lower half
  grid.index_mut(0, 2) = true;  // (0, 2) over (0, 3): full block
  grid.index_mut(0, 3) = true;  // (1, 2) over (1, 3): space
  EXPECT_EQ(rendered(grid), "\x1b[1;1H\xe2\x96\x80\xe2\x96\x84\xe2\x96\x88 ");
}

TEST(LifeRenderer, WritesEachGlyphAsOnePieceAndStopsAtTheFirstFailure) {
  Matrice<bool> grid(3, 2, false);
  grid.index_mut(1, 0) = true;
  grid.index_mut(2, 3) = true;
  // The pairs in order: dead, upper live, dead in the first text row; dead, dead, lower live in
  // the second.
  const std::string frame = home + " \xe2\x96\x80   \xe2\x96\x84";

  e2e::FailingSink never(1000);
  EXPECT_TRUE(life::fmt(grid, never));
  EXPECT_EQ(never.text, frame);
  // One write for the cursor sequence and six for the 3 x 2 glyphs.
  EXPECT_EQ(never.writes, 7u);

  struct Case {
    std::size_t fail_at;
    std::string written;
  };
  // fail_at counts from 0, and write 0 is the cursor sequence: failing at 6 leaves that sequence
  // and the first five glyphs.
  for (const Case& c :
       {Case{0, ""}, Case{1, home}, Case{2, home + " "}, Case{6, home + " \xe2\x96\x80   "}}) {
    e2e::FailingSink sink(c.fail_at);
    EXPECT_FALSE(life::fmt(grid, sink)) << "failing at write " << c.fail_at;
    EXPECT_EQ(sink.text, c.written) << "failing at write " << c.fail_at;
    // The refused write is counted too, so fail_at + 1 means that fmt tried nothing after it.
    EXPECT_EQ(sink.writes, c.fail_at + 1) << "failing at write " << c.fail_at;
  }
}

// The frame straight from its rules, a glyph per write.
bool by_the_rules(const Matrice<bool>& grid, grid::Sink& sink) {
  if (!sink.write(home)) return false;
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      // Reading row y + 1 relies on an even hauteur.
      const bool upper = grid.index(x, y), lower = grid.index(x, y + 1);
      const char* glyph = upper ? (lower ? "\u2588" : "\u2580") : (lower ? "\u2584" : " ");
      if (!sink.write(glyph)) return false;
    }
  }
  return true;
}

using e2e::Draw;

// Where this renderer's pieces meet the end of the stream's buffer and its failures.
const e2e::OutputCases output_cases{
    {0, 1, 2, 3, 500, 1021, 1022, 1023, 1024}, {SIZE_MAX, 0, 1}, {0, 1, 2, 3, 40, 600}};

void expect_same_output(const Draw& draw, const Draw& expected, const std::string& label) {
  e2e::expect_same_output(draw, expected, label, output_cases);
}

TEST(LifeRenderer, FramesOfRandomGridsFollowTheRules) {
  std::mt19937 random(8);
  struct Size {
    std::uint64_t columns, text_rows;
  };
  // Sparse grids have runs of dead cells, which go eight at a time.
  for (const Size size : {Size{1, 1}, Size{2, 3}, Size{97, 5}, Size{250, 12}}) {
    for (const unsigned density : {2u, 5u, 40u}) {
      Matrice<bool> grid(size.columns, size.text_rows, false);
      for (std::uint64_t i = 0; i < grid.tableau.size(); ++i)
        grid.tableau[i] = random() % density == 0;
      expect_same_output([&grid](grid::Sink& sink) { return life::fmt(grid, sink); },
                         [&grid](grid::Sink& sink) { return by_the_rules(grid, sink); },
                         std::to_string(size.columns) + " x " + std::to_string(size.text_rows));
    }
  }
}

TEST(LifeRenderer, AGridWhoseCellsAreNotItsRowsFollowsTheRules) {
  Matrice<bool> grid(4, 2, false);
  for (std::uint64_t i = 0; i < 16; ++i) grid.tableau[i] = i % 3 == 0;
  // tableau keeps its 16 cells while 3 columns by 4 rows account for 12, so fmt goes cell by cell
  // through index instead of reading whole rows.
  grid.largeur = 3;
  expect_same_output([&grid](grid::Sink& sink) { return life::fmt(grid, sink); },
                     [&grid](grid::Sink& sink) { return by_the_rules(grid, sink); }, "3 of 4");
}

}  // namespace
