/*
 * Pins the cyclic renderer down in two ways: against byte strings written out by hand, and against
 * a plain second rendering, by_the_rules, that samples the colours afresh for each glyph. The
 * colour functions are tested first on worked values, because the second rendering calls them too
 * and could not reveal an error in them. Frames then go through sinks that collect text, record
 * separate writes or fail at a chosen write, so the bytes, their division into writes and the stop
 * on failure are all covered. The last groups cover the choice of colours from environment
 * variables, which the two-argument fmt makes once per process and which is therefore tested in
 * child processes.
 */
#include "cyclic/render.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "grid/stream.hpp"
#include "testing/same_output.hpp"
#include "testing/sinks.hpp"

namespace {

using cyclic::Colour;
using cyclic::Colours;
using Variable = std::optional<std::string_view>;

// The first flag turns colour on and the second picks 24-bit codes over the basic ones.
constexpr Colours truecolor{true, true};
constexpr Colours basic{true, false};
constexpr Colours no_colour{false, false};

using e2e::PieceSink;

// A grid of the given columns whose cells are read from cells row by row.
grid::Matrice<std::uint8_t> make_grid(std::uint8_t nb_state, std::uint64_t columns,
                                      const std::vector<std::uint8_t>& cells) {
  // The constructor takes rows of text, each two cell rows high, hence the division by 2: 8 cells
  // in 2 columns give 2 text rows and 4 cell rows. The number of cells must be a multiple of twice
  // the columns, or the loop below would write past tableau.
  grid::Matrice<std::uint8_t> grid(columns, cells.size() / columns / 2, 0, nb_state);
  for (std::uint64_t i = 0; i < cells.size(); ++i) grid.tableau[i] = cells[i];
  return grid;
}

std::string frame(const grid::Matrice<std::uint8_t>& grid, Colours colours) {
  e2e::StringSink sink;
  // A failed expectation does not stop the test, so the text gathered so far is still returned and
  // compared.
  EXPECT_TRUE(cyclic::fmt(grid, sink, colours));
  return sink.text;
}

// Each row gives a state's colour and the basic codes nearest to it. In these rows the background
// code is the foreground code plus 10.
TEST(StateColour, WorkedValues) {
  struct Case {
    std::uint8_t nb_state, value;
    Colour rgb;
    std::string_view foreground, background;
  };
  const Case cases[] = {
      {4, 0, {110, 64, 170}, "90", "100"}, {4, 1, {255, 94, 99}, "90", "100"},
      {4, 2, {175, 240, 91}, "33", "43"},  {4, 3, {26, 199, 194}, "36", "46"},
      {3, 1, {255, 140, 56}, "33", "43"},  {3, 2, {40, 234, 141}, "36", "46"},
      {5, 1, {254, 75, 131}, "35", "45"},  {8, 7, {65, 125, 224}, "94", "104"},
      {0, 0, {0, 0, 0}, "30", "40"},
  };
  for (const Case& c : cases) {
    const std::string label =
        "value " + std::to_string(c.value) + " of " + std::to_string(c.nb_state);
    const Colour rgb = cyclic::state_colour(c.value, c.nb_state);
    EXPECT_EQ(rgb, c.rgb) << label << ": got " << int{rgb.red} << ", " << int{rgb.green} << ", "
                          << int{rgb.blue};
    // The expected colour goes in, not the computed one, so an error in state_colour does not also
    // show up as a palette failure.
    EXPECT_EQ(cyclic::nearest_basic(c.rgb).foreground, c.foreground) << label;
    EXPECT_EQ(cyclic::nearest_basic(c.rgb).background, c.background) << label;
  }
}

// The ramp ends on the colour it starts with, so 4 of 4, exactly at the end, and 255 of 4, clamped
// to it, both look like state 0. The exception is 0 of 0, which is black in the worked values
// above.
TEST(StateColour, ValuesAtOrAboveTheStatesDrawLikeZero) {
  const Colour zero{110, 64, 170};
  struct Case {
    // The value comes first here, the reverse of the order in WorkedValues.
    std::uint8_t value, nb_state;
  };
  // With no states, every value but 0 is infinitely far along the ramp: clamped to its end.
  for (const Case c : {Case{4, 4}, Case{5, 4}, Case{255, 4}, Case{255, 1}, Case{1, 1}, Case{3, 0}})
    EXPECT_EQ(cyclic::state_colour(c.value, c.nb_state), zero)
        << int{c.value} << " of " << int{c.nb_state};
}

TEST(NearestBasic, EarlierEntryWinsATie) {
  // 625 from both red (205, 0, 0) and bright red (255, 0, 0).
  EXPECT_EQ(cyclic::nearest_basic({230, 0, 0}).foreground, "31");
  EXPECT_EQ(cyclic::nearest_basic({230, 0, 0}).background, "41");
  // One step further the tie is gone: 26 squared is 676 from red, 24 squared is 576 from bright
  // red.
  EXPECT_EQ(cyclic::nearest_basic({231, 0, 0}).foreground, "91");
  EXPECT_EQ(cyclic::nearest_basic({255, 255, 255}).background, "107");
}

// The upper half block paints its top half in the foreground colour and leaves the bottom to the
// background. The upper cell therefore sets the 38 or 3x/9x code and the lower cell the 48 or
// 4x/10x code, which is written first. For 2 over 3 in basic colours that gives 46 from state 3,
// then 33 from state 2.
TEST(RainbowFrame, ExampleGlyphs) {
  struct Case {
    std::uint8_t nb_state, upper, lower;
    Colours colours;
    std::string_view glyph;
  };
  const Case cases[] = {
      {4, 1, 0, truecolor, "\x1b[48;2;110;64;170;38;2;255;94;99m\u2580\x1b[0m"},
      {4, 0, 0, truecolor, "\x1b[48;2;110;64;170;38;2;110;64;170m\u2580\x1b[0m"},
      {4, 1, 0, basic, "\x1b[100;90m\u2580\x1b[0m"},
      {4, 2, 3, basic, "\x1b[46;33m\u2580\x1b[0m"},
      {0, 0, 0, truecolor, "\x1b[48;2;0;0;0;38;2;0;0;0m\u2580\x1b[0m"},
      {0, 0, 0, basic, "\x1b[40;30m\u2580\x1b[0m"},
      {4, 3, 2, no_colour, "\u2580"},
  };
  for (const Case& c : cases) {
    const auto grid = make_grid(c.nb_state, 1, {c.upper, c.lower});
    EXPECT_EQ(frame(grid, c.colours), "\x1b[1;1H" + std::string(c.glyph))
        << int{c.upper} << " over " << int{c.lower} << " of " << int{c.nb_state};
  }
  // The sizes count bytes: 33 for the opening escape, 3 for the block in UTF-8 and 4 for the reset
  // make 40. The second opening has one more digit, and the basic one takes only 9 bytes: 9 + 3 +
  // 4 = 16.
  EXPECT_EQ(cases[0].glyph.size(), 40u);
  EXPECT_EQ(cases[1].glyph.size(), 41u);
  EXPECT_EQ(cases[2].glyph.size(), 16u);
}

TEST(RainbowFrame, GlyphsGoRowPairByRowPairLeftToRight) {
  // Columns 2, cell rows 4: (0, 0) over (0, 1), (1, 0) over (1, 1), then rows 2 and 3.
  const auto grid = make_grid(4, 2, {0, 2, 1, 3, 3, 1, 2, 0});
  EXPECT_EQ(frame(grid, truecolor),
            "\x1b[1;1H"
            "\x1b[48;2;255;94;99;38;2;110;64;170m\u2580\x1b[0m"
            "\x1b[48;2;26;199;194;38;2;175;240;91m\u2580\x1b[0m"
            "\x1b[48;2;175;240;91;38;2;26;199;194m\u2580\x1b[0m"
            "\x1b[48;2;110;64;170;38;2;255;94;99m\u2580\x1b[0m");
}

TEST(RainbowFrame, ColourOffIsTheGlyphAloneForEveryPair) {
  auto grid = make_grid(9, 5, std::vector<std::uint8_t>(30, 0));
  // The values run up to 29 * 7 = 203, far beyond the 9 states, and must make no difference
  // without colour.
  for (std::uint64_t i = 0; i < grid.tableau.size(); ++i)
    grid.tableau[i] = static_cast<std::uint8_t>(i * 7);
  std::string expected = "\x1b[1;1H";
  for (int glyph = 0; glyph < 15; ++glyph) expected += "\u2580";
  const std::string text = frame(grid, no_colour);
  EXPECT_EQ(text, expected);
  // Cursor home takes 6 bytes and each of the 15 glyphs 3, so 51 in all.
  EXPECT_EQ(text.size(), 6u + 3u * 30u / 2u);
}

// The division into writes matters beyond the text: the failure test below counts writes, and
// by_the_rules has to break its output at the same places. Without colour a glyph is a single
// write.
TEST(RainbowFrame, EachColouredGlyphIsThreeWrites) {
  const auto grid = make_grid(4, 2, {1, 2, 0, 3});
  PieceSink sink;
  ASSERT_TRUE(cyclic::fmt(grid, sink, truecolor));
  const std::vector<std::string> expected = {
      "\x1b[1;1H", "\x1b[48;2;110;64;170;38;2;255;94;99m",  "\u2580",
      "\x1b[0m",   "\x1b[48;2;26;199;194;38;2;175;240;91m", "\u2580",
      "\x1b[0m",
  };
  EXPECT_EQ(sink.pieces, expected);
  PieceSink bare;
  ASSERT_TRUE(cyclic::fmt(grid, bare, no_colour));
  EXPECT_EQ(bare.pieces, (std::vector<std::string>{"\x1b[1;1H", "\u2580", "\u2580"}));
}

// Writes are counted from 0, and write 0 is the cursor home. With basic colours, writes 1 to 3 are
// the first glyph's opening, block and reset, so failing at 4 leaves one whole glyph and stops at
// the second one's opening. Without colour, write 2 is already the second glyph.
TEST(RainbowFrame, AFailedWriteEndsTheFrameAtOnce) {
  const auto grid = make_grid(4, 2, {1, 2, 0, 3});
  const std::string opening = "\x1b[100;90m";
  struct Case {
    std::size_t fail_at;
    Colours colours;
    std::string written;
  };
  const Case cases[] = {
      {0, basic, ""},
      {0, no_colour, ""},
      {1, basic, "\x1b[1;1H"},
      {2, basic, "\x1b[1;1H" + opening},
      {3, basic, "\x1b[1;1H" + opening + "\u2580"},
      {4, basic, "\x1b[1;1H" + opening + "\u2580\x1b[0m"},
      {2, no_colour, "\x1b[1;1H\u2580"},
  };
  for (const Case& c : cases) {
    e2e::FailingSink sink(c.fail_at);
    EXPECT_FALSE(cyclic::fmt(grid, sink, c.colours)) << c.fail_at;
    EXPECT_EQ(sink.text, c.written) << c.fail_at;
    EXPECT_EQ(sink.writes, c.fail_at + 1) << "no write after the failed one";
  }
}

// CLICOLOR_FORCE wins if it is set to anything but "0", even to nothing. Next, NO_COLOR turns
// colour off if it is set at all, then CLICOLOR does if it is exactly "0". Otherwise the terminal
// decides.
TEST(ColourDecision, RulesInOrderOfPrecedence) {
  struct Case {
    Variable clicolor_force, no_color, clicolor;
    bool terminal, on;
  };
  // An absent variable is not the same as an empty one: an empty NO_COLOR turns colour off, an
  // absent one has no say.
  const Variable unset;
  const Case cases[] = {
      {unset, unset, unset, true, true},
      {unset, unset, unset, false, false},
      {"1", unset, unset, false, true},
      {"", "1", unset, false, true},  // forced by the empty value over NO_COLOR
      {"yes", unset, "0", false, true},
      {"0", unset, unset, true, true},  // "0" does not force; the terminal decides
      {"0", unset, unset, false, false},
      {"0", "", unset, true, false},
      {unset, "", unset, true, false},
      {unset, "0", unset, true, false},
      {unset, unset, "", true, true},
      {unset, unset, "1", true, true},
      {unset, unset, "never", true, true},
      {unset, unset, "0", true, false},
      {unset, unset, "00", true, true},
      {unset, unset, " 0", true, true},
      {unset, unset, "", false, false},
  };
  for (const Case& c : cases) {
    const auto show = [](Variable v) { return v ? "\"" + std::string(*v) + "\"" : "unset"; };
    EXPECT_EQ(cyclic::colour_wanted(c.clicolor_force, c.no_color, c.clicolor, c.terminal), c.on)
        << "CLICOLOR_FORCE " << show(c.clicolor_force) << ", NO_COLOR " << show(c.no_color)
        << ", CLICOLOR " << show(c.clicolor) << (c.terminal ? ", a terminal" : ", no terminal");
  }
}

// The comparison is exact: case, surrounding blanks and a hyphen all count, and an absent variable
// announces nothing.
TEST(ColourDecision, OnlyTwoExactWordsAnnounceTruecolor) {
  EXPECT_TRUE(cyclic::truecolor_announced("truecolor"));
  EXPECT_TRUE(cyclic::truecolor_announced("24bit"));
  for (const Variable colorterm :
       {Variable{}, Variable{""}, Variable{"TRUECOLOR"}, Variable{"24BIT"}, Variable{"truecolor "},
        Variable{" 24bit"}, Variable{"24-bit"}, Variable{"yes"}})
    EXPECT_FALSE(cyclic::truecolor_announced(colorterm)) << (colorterm ? *colorterm : "unset");
}

// The environment is read in a child, where the decision of this process is still open.
TEST(ColourDecisionDeathTest, TakenFromTheEnvironmentOnceAtTheFirstGlyph) {
  const auto grid = make_grid(4, 1, {1, 0});
  // Compares the fmt that chooses its colours itself with the one that is told them, so a true
  // result means the choice was exactly these colours.
  const auto draws = [&grid](Colours colours) {
    e2e::StringSink actual;
    return cyclic::fmt(grid, actual) && actual.text == frame(grid, colours);
  };
  // If the empty frame had settled the choice, the first check would see 24-bit colours and exit
  // with 1. The later settings would turn colour off if they were read again, so the second check
  // exits with 2 unless the basic colours stay in force. The changes to the environment end with
  // the child.
  EXPECT_EXIT(
      {
        ::setenv("CLICOLOR_FORCE", "1", 1);
        ::setenv("COLORTERM", "24bit", 1);
        const grid::Matrice<std::uint8_t> empty(0, 1, 0, 4);
        e2e::StringSink home;
        cyclic::fmt(empty, home);                   // no glyph, no decision yet
        ::setenv("COLORTERM", "truecolor\xff", 1);  // not UTF-8: unset
        if (!draws(basic)) std::_Exit(1);
        ::setenv("COLORTERM", "truecolor", 1);
        ::setenv("CLICOLOR_FORCE", "0", 1);
        ::setenv("NO_COLOR", "", 1);
        std::_Exit(draws(basic) ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  // Needs a child of its own, since the choice cannot be made twice in one process. If the
  // malformed value counted as set, it would force colour on over NO_COLOR.
  EXPECT_EXIT(
      {
        ::setenv("CLICOLOR_FORCE", "\xc0\x80", 1);  // an overlong form: unset
        ::setenv("NO_COLOR", "", 1);
        std::_Exit(draws(no_colour) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A glyph straight from its rules: both state colours sampled afresh, the codes assembled.
std::string glyph_by_the_rules(std::uint8_t upper, std::uint8_t lower, std::uint8_t nb_state,
                               bool in_24_bits) {
  // The block's foreground is the upper cell and its background the lower one.
  const Colour front = cyclic::state_colour(upper, nb_state);
  const Colour behind = cyclic::state_colour(lower, nb_state);
  const auto channels = [](Colour c) {
    return std::to_string(c.red) + ";" + std::to_string(c.green) + ";" + std::to_string(c.blue);
  };
  const std::string background = in_24_bits ? "48;2;" + channels(behind)
                                            : std::string(cyclic::nearest_basic(behind).background);
  const std::string foreground =
      in_24_bits ? "38;2;" + channels(front) : std::string(cyclic::nearest_basic(front).foreground);
  // This is the opening escape alone; callers add the block and the reset.
  return "\x1b[" + background + ";" + foreground + "m";
}

// The frame straight from its rules, each glyph in its three pieces.
bool by_the_rules(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink, Colours colours) {
  // Gives up at the first failed write just as the renderer does, so the two can also be compared
  // on sinks that fail. Colour must be on: with no_colour this would still write basic codes.
  if (!sink.write("\x1b[1;1H")) return false;
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      // Both cells are read through index, which keeps this rendering right when largeur no longer
      // matches the layout of tableau. The height must be even for y + 1 to be a row of the grid.
      const std::string opening = glyph_by_the_rules(grid.index(x, y), grid.index(x, y + 1),
                                                     grid.nb_state, colours.truecolor);
      if (!sink.write(opening) || !sink.write("\u2580") || !sink.write("\x1b[0m")) return false;
    }
  }
  return true;
}

// Includes both ends of the type's range. The tests below fill cells without regard to the count,
// so values at or above it are drawn too.
const std::uint8_t state_counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 16, 100, 254, 255};

TEST(RainbowFrame, EveryStateAboveAndBelowFollowsTheRules) {
  // Two pairs of rows: every state above some other one, and below some other one.
  for (const Colours colours : {truecolor, basic}) {
    for (const std::uint8_t nb_state : state_counts) {
      grid::Matrice<std::uint8_t> grid(256, 2, 0, nb_state);
      std::string expected = "\x1b[1;1H";
      for (unsigned y = 0; y < 4; y += 2) {
        for (unsigned x = 0; x < 256; ++x) {
          // The factors 13 and 7 are odd, so modulo 256 each formula takes every value once as x
          // runs over the columns. Column 40 shows 40 over 280 - 256 = 24 in the first pair and
          // 525 - 512 = 13 over 40 in the second.
          const auto upper = static_cast<std::uint8_t>(y == 0 ? x : x * 13 + 5);
          const auto lower = static_cast<std::uint8_t>(y == 0 ? x * 7 : x);
          grid.tableau[y * 256 + x] = upper;
          grid.tableau[(y + 1) * 256 + x] = lower;
          expected +=
              glyph_by_the_rules(upper, lower, nb_state, colours.truecolor) + "\u2580\x1b[0m";
        }
      }
      EXPECT_EQ(frame(grid, colours), expected)
          << int{nb_state} << " states, " << (colours.truecolor ? "24-bit" : "basic");
    }
  }
}

using e2e::Draw;

// Where this renderer's pieces meet the end of the stream's buffer and its failures.
const e2e::OutputCases output_cases{
    {0, 1, 15, 16, 500, 1000, 1023, 1024}, {SIZE_MAX, 0, 2}, {0, 1, 2, 3, 4, 40, 200}};

// Fixes the output cases, so that callers supply just the two ways of drawing and a label.
void expect_same_output(const Draw& draw, const Draw& expected, const std::string& label) {
  e2e::expect_same_output(draw, expected, label, output_cases);
}

TEST(RainbowFrame, FramesOfRandomGridsFollowTheRules) {
  // The seed is fixed and the standard defines the generator's sequence, so every run draws the
  // same grids. All cases share one generator: adding or reordering sizes changes the grids that
  // come after.
  std::mt19937 random(6);
  struct Case {
    std::uint64_t columns, rows;
  };
  for (const Colours colours : {truecolor, basic}) {
    for (const std::uint8_t nb_state : state_counts) {
      for (const Case size : {Case{1, 1}, Case{2, 3}, Case{97, 4}, Case{250, 2}}) {
        grid::Matrice<std::uint8_t> grid(size.columns, size.rows, 0, nb_state);
        for (std::uint64_t i = 0; i < grid.tableau.size(); ++i)
          grid.tableau[i] = static_cast<std::uint8_t>(random());
        expect_same_output([&](grid::Sink& sink) { return cyclic::fmt(grid, sink, colours); },
                           [&](grid::Sink& sink) { return by_the_rules(grid, sink, colours); },
                           std::to_string(size.columns) + " x " + std::to_string(size.rows) +
                               " of " + std::to_string(nb_state) +
                               (colours.truecolor ? ", 24-bit" : ", basic"));
      }
    }
  }
}

TEST(RainbowFrame, AGridWhoseCellsAreNotItsRowsFollowsTheRules) {
  auto grid = make_grid(4, 4, std::vector<std::uint8_t>(16, 0));
  for (std::uint64_t i = 0; i < 16; ++i) grid.tableau[i] = static_cast<std::uint8_t>(i % 4);
  // The tableau keeps its 16 cells while the dimensions now account for 3 * 4 = 12. The renderer
  // may not assume that the two agree, and must draw the cells that index gives.
  grid.largeur = 3;
  for (const Colours colours : {truecolor, basic})
    expect_same_output([&](grid::Sink& sink) { return cyclic::fmt(grid, sink, colours); },
                       [&](grid::Sink& sink) { return by_the_rules(grid, sink, colours); },
                       colours.truecolor ? "24-bit" : "basic");
}

}  // namespace
