#include "heat/render.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grid/stream.hpp"
#include "testing/same_output.hpp"
#include "testing/sinks.hpp"

namespace {

using Grid = grid::Matrice<std::uint64_t>;
using heat::Colour;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Comparing texts makes a failure show the channels as decimal numbers.
std::string colour_text(Colour c) {
  return std::to_string(c.red) + ", " + std::to_string(c.green) + ", " + std::to_string(c.blue);
}

using e2e::PieceSink;

std::string frame_of(const Grid& mat) {
  e2e::StringSink sink;
  EXPECT_TRUE(heat::fmt(mat, sink));
  return sink.text;
}

// Takes the upper colour first, but writes the lower one first, since the background sequence
// leads each glyph.
std::string glyph(Colour upper, Colour lower) {
  auto channels = [](Colour c) {
    return std::to_string(c.red) + ";" + std::to_string(c.green) + ";" + std::to_string(c.blue);
  };
  return "\x1b[48;2;" + channels(lower) + "m\x1b[38;2;" + channels(upper) +
         "m\u2580\x1b[39m\x1b[49m";
}

struct ColourCase {
  std::uint64_t value;
  std::uint64_t nb_state;
  Colour expected;
};

TEST(Colour, WorkedValues) {
  const heat::Ramp ramp = heat::spectral_ramp();
  // The spline passes near the inner stops, not through them. For 50 of 100, s = 0.5 gives u = 1
  // in segment 4, where the weights are 0, 1, 4 and 1 over 6: red is (254 + 4 * 255 + 230) / 6 =
  // 250.67, which rounds to 251 and not to the stop's 255.
  for (const ColourCase c : {
           ColourCase{0, 100, {94, 79, 162}},               // s = 1: the last stop
           ColourCase{5, 100, {74, 108, 174}},              // segment 9, u = 0.5, reflected P3
           ColourCase{10, 100, {66, 136, 181}},             // segment 8, u = 1
           ColourCase{25, 100, {137, 207, 165}},            // segment 7, u = 0.5
           ColourCase{50, 100, {251, 248, 176}},            // segment 4, u = 1: not the stop itself
           ColourCase{75, 100, {248, 142, 83}},             // segment 2, u just under 0.5
           ColourCase{95, 100, {185, 31, 72}},              // segment 0, reflected P0
           ColourCase{100, 100, {158, 1, 66}},              // s = 0: the first stop
           ColourCase{150, 100, {158, 1, 66}},              // below the domain
           ColourCase{0, 0, {0, 0, 0}},                     // 0 / 0 is not a number: black
           ColourCase{7, 0, {158, 1, 66}},                  // s = -infinity
           ColourCase{u64_max - 1, u64_max, {158, 1, 66}},  // both round to 2^64 in floats
           ColourCase{0, 1, {94, 79, 162}},
           ColourCase{0, u64_max, {94, 79, 162}},
           ColourCase{7, 7, {158, 1, 66}},
           ColourCase{u64_max, 1, {158, 1, 66}},
       })
    EXPECT_EQ(colour_text(heat::colour(ramp, c.value, c.nb_state)), colour_text(c.expected))
        << c.value << " of " << c.nb_state;
}

TEST(Colour, AtTheStopPositions) {
  const heat::Ramp ramp = heat::spectral_ramp();
  // The ramp is reversed, so entry k belongs to stop 10 - k. The first and last entries are the
  // stops themselves; those between are blends with the neighbouring stops.
  const Colour expected[11] = {{94, 79, 162},   {66, 136, 181},  {105, 189, 169}, {169, 221, 162},
                               {224, 243, 161}, {251, 248, 176}, {254, 221, 141}, {252, 172, 99},
                               {240, 112, 74},  {209, 60, 75},   {158, 1, 66}};
  for (std::uint64_t k = 0; k <= 10; ++k)
    EXPECT_EQ(colour_text(heat::colour(ramp, 10 * k, 100)), colour_text(expected[k]))
        << 10 * k << " of 100";
}

// Ratios where the same steps in double precision give another byte in one channel.
TEST(Colour, SinglePrecisionDecidesTheseChannels) {
  const heat::Ramp ramp = heat::spectral_ramp();
  // The number after each case is the byte that doubles would give in the channel concerned, such
  // as a red of 79 instead of 80 in the first.
  for (const ColourCase c : {
           ColourCase{3444, 100000, {80, 99, 171}},    // 79 in doubles
           ColourCase{10606, 100000, {66, 140, 181}},  // 180
           ColourCase{75833, 100000, {247, 137, 81}},  // 136
           ColourCase{80269, 100000, {240, 110, 74}},  // 111
       })
    EXPECT_EQ(colour_text(heat::colour(ramp, c.value, c.nb_state)), colour_text(c.expected))
        << c.value << " of " << c.nb_state;
}

// The values where the quick path could part from the straightforward one.
std::vector<std::uint64_t> telling_values(std::uint64_t nb_state, std::mt19937_64& random) {
  std::vector<std::uint64_t> values = {
      0, 1, nb_state, nb_state + 1, 2 * nb_state, u64_max, u64_max - 1, nb_state / 2};
  // Around every stop: s at, just below and just above its position where the values are
  // exact in single precision, the nearest values elsewhere.
  for (std::uint64_t k = 0; k <= 10; ++k) {
    const std::uint64_t at = nb_state / 10 * k + nb_state % 10 * k / 10;
    for (std::uint64_t d = 0; d < 40; ++d) values.insert(values.end(), {at + d, at - d});
  }
  // Neighbours that convert to one float, and the ties of the conversion, where they lie
  // below the limit.
  for (const std::uint64_t base : {nb_state / 2, nb_state / 3, nb_state - 1}) {
    for (int shift = 0; shift < 64; ++shift) {
      const std::uint64_t half = std::uint64_t{1} << shift;
      if (half > base) break;
      values.insert(values.end(), {base - half, base - half + 1, base - half - 1});
    }
  }
  for (int i = 0; i < 4000; ++i) {
    values.push_back(nb_state > 0 ? random() % nb_state : random());
    values.push_back(random() >> (random() % 64));
  }
  return values;
}

TEST(Palette, GivesEveryValueTheColourOfTheRamp) {
  const heat::Ramp ramp = heat::spectral_ramp();
  std::mt19937_64 random(5);
  for (const std::uint64_t nb_state : std::vector<std::uint64_t>{0,
                                                                 1,
                                                                 2,
                                                                 7,
                                                                 10,
                                                                 100,
                                                                 4095,
                                                                 4096,
                                                                 1000000,
                                                                 10000000,
                                                                 (1ull << 24) + 1,
                                                                 (1ull << 52) - 1,
                                                                 1ull << 52,
                                                                 (1ull << 53) + 1,
                                                                 1ull << 60,
                                                                 1500000000000000000,
                                                                 u64_max / 9,
                                                                 1ull << 63,
                                                                 u64_max - 1,
                                                                 u64_max}) {
    const std::vector<std::uint64_t> values = telling_values(nb_state, random);
    const heat::Palette palette(nb_state);
    std::vector<Colour> colours(values.size());
    palette.colours(values, colours);
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(colour_text(colours[i]), colour_text(heat::colour(ramp, values[i], nb_state)))
          << values[i] << " of " << nb_state;
  }
}

// Runs of every length up to past two blocks of the quick path: the same colours as one
// at a time.
TEST(Palette, AnyNumberOfValuesAtOnce) {
  const heat::Palette palette(1000);
  std::vector<std::uint64_t> values(150);
  for (std::uint64_t i = 0; i < values.size(); ++i) values[i] = i * 7;
  const std::span<const std::uint64_t> all(values);
  for (std::size_t count = 0; count <= values.size(); ++count) {
    std::vector<Colour> together(count), alone(count);
    palette.colours(all.first(count), together);
    for (std::size_t i = 0; i < count; ++i) palette.colours(all.subspan(i, 1), {&alone[i], 1});
    ASSERT_EQ(together, alone) << count << " values";
  }
}

TEST(ToFloats, RoundsToNearestWithTiesToEven) {
  std::vector<std::uint64_t> values = {0, 1, u64_max, u64_max - 1, 1ull << 63, (1ull << 63) - 1};
  // Around every power of two, and around the ties between neighbouring floats there: the
  // conversion is exact below 2^24 and below 2^52 goes another way than above.
  for (int shift = 0; shift < 64; ++shift) {
    const std::uint64_t power = std::uint64_t{1} << shift;
    for (std::uint64_t d = 0; d < 3; ++d) values.insert(values.end(), {power + d, power - d});
    if (shift > 24) {
      const std::uint64_t tie = power + (power >> 24);  // halfway from power to the float after
      for (std::uint64_t d = 0; d < 3; ++d) values.insert(values.end(), {tie + d, tie - d});
      const std::uint64_t odd_tie = tie + (power >> 23);  // halfway from an odd mantissa up
      for (std::uint64_t d = 0; d < 3; ++d) values.insert(values.end(), {odd_tie + d, odd_tie - d});
    }
  }
  std::mt19937_64 random(6);
  for (int i = 0; i < 100000; ++i) values.push_back(random() >> (random() % 64));
  std::vector<float> converted(values.size());
  heat::to_floats(values, converted);
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(converted[i]),
              std::bit_cast<std::uint32_t>(static_cast<float>(values[i])))
        << values[i];
}

TEST(Fmt, OneGlyphFrame) {
  Grid mat(1, 1, 0, 100);
  // One terminal row holds two cell rows, so a grid made with one row has a cell at y = 1, the
  // lower half of the glyph.
  mat.index_mut(0, 1) = 100;
  const std::string example = "\x1b[48;2;158;1;66m\x1b[38;2;94;79;162m\xe2\x96\x80\x1b[39m\x1b[49m";
  // 16 bytes of background, 17 of foreground and 13 for the block with its two resets.
  EXPECT_EQ(example.size(), 46u);
  EXPECT_EQ(frame_of(mat), "\x1b[1;1H" + example);
}

TEST(Fmt, WritesEachSequenceNumberAndGlyphAsOnePiece) {
  Grid mat(1, 1, 0, 100);
  mat.index_mut(0, 1) = 100;
  PieceSink sink;
  ASSERT_TRUE(heat::fmt(mat, sink));
  // After the cursor home a glyph makes 17 pieces: seven for each colour, then the block and the
  // two resets.
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"\x1b[1;1H", "\x1b[48;2;", "158", ";", "1", ";",
                                                   "66", "m", "\x1b[38;2;", "94", ";", "79", ";",
                                                   "162", "m", "\u2580", "\x1b[39m", "\x1b[49m"}));
}

TEST(Fmt, GlyphsRunAlongEachPairOfRowsWithTheLowerCellBehind) {
  // Cell rows 0 to 3 of two columns; each value's colour is a worked value.
  Grid mat(2, 2, 0, 100);
  // Rows 0 and 1 make the first line of glyphs, so the first glyph has value 0 in front of value
  // 50, and the second 10 in front of 100.
  const std::uint64_t cells[4][2] = {{0, 10}, {50, 100}, {5, 25}, {75, 95}};
  for (std::uint64_t y = 0; y < 4; ++y)
    for (std::uint64_t x = 0; x < 2; ++x) mat.index_mut(x, y) = cells[y][x];
  EXPECT_EQ(frame_of(mat), "\x1b[1;1H" + glyph({94, 79, 162}, {251, 248, 176}) +
                               glyph({66, 136, 181}, {158, 1, 66}) +
                               glyph({74, 108, 174}, {248, 142, 83}) +
                               glyph({137, 207, 165}, {185, 31, 72}));
}

TEST(Fmt, LimitZeroDrawsZeroCellsBlack) {
  // 0 / 0 is not a number, so it passes both end checks of the ramp as false and reaches the case
  // that returns black. Two terminal rows of three columns make the six glyphs.
  const Grid mat(3, 2, 0, 0);
  std::string expected = "\x1b[1;1H";
  for (int i = 0; i < 6; ++i) expected += glyph({0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(frame_of(mat), expected);
}

TEST(Fmt, EmptyGridIsTheCursorHomeAlone) {
  // Without columns or without rows no glyph is reached, but the cursor home is written before the
  // grid is looked at.
  EXPECT_EQ(frame_of(Grid(0, 2, 0, 5)), "\x1b[1;1H");
  EXPECT_EQ(frame_of(Grid(4, 0, 0, 5)), "\x1b[1;1H");
}

// A failed write ends the frame at once: the pieces before it stay written, no write follows.
TEST(Fmt, StopsAtTheFirstFailedWrite) {
  Grid mat(2, 1, 0, 100);
  mat.index_mut(1, 0) = 100;
  mat.index_mut(0, 1) = 25;
  PieceSink all;
  ASSERT_TRUE(heat::fmt(mat, all));
  ASSERT_EQ(all.pieces.size(), 1u + 2 * 17);
  for (std::size_t fail_at = 0; fail_at <= all.pieces.size(); ++fail_at) {
    e2e::FailingSink sink(fail_at);
    const bool complete = fail_at == all.pieces.size();
    EXPECT_EQ(heat::fmt(mat, sink), complete) << "failing at write " << fail_at;
    EXPECT_EQ(sink.writes, complete ? fail_at : fail_at + 1) << "failing at write " << fail_at;
    std::string before;
    for (std::size_t i = 0; i < fail_at; ++i) before += all.pieces[i];
    EXPECT_EQ(sink.text, before) << "failing at write " << fail_at;
  }
}

// The frame straight from its rules: every colour sampled afresh, every piece written alone.
bool by_the_rules(const Grid& mat, grid::Sink& sink) {
  const heat::Ramp ramp = heat::spectral_ramp();
  // The chain of && stops at the first write that fails, as the renderer has to.
  const auto sequence = [&sink](std::string_view introducer, Colour c) {
    return sink.write(introducer) && sink.write(grid::decimal_byte(c.red)) && sink.write(";") &&
           sink.write(grid::decimal_byte(c.green)) && sink.write(";") &&
           sink.write(grid::decimal_byte(c.blue)) && sink.write("m");
  };
  if (!sink.write("\x1b[1;1H")) return false;
  for (std::uint64_t y = 0; y < mat.hauteur; y += 2) {
    for (std::uint64_t x = 0; x < mat.largeur; ++x) {
      const Colour upper = heat::colour(ramp, mat.index(x, y), mat.nb_state);
      const Colour lower = heat::colour(ramp, mat.index(x, y + 1), mat.nb_state);
      if (!(sequence("\x1b[48;2;", lower) && sequence("\x1b[38;2;", upper) &&
            sink.write("\u2580") && sink.write("\x1b[39m") && sink.write("\x1b[49m")))
        return false;
    }
  }
  return true;
}

using e2e::Draw;

// Where this renderer's pieces meet the end of the stream's buffer and its failures.
const e2e::OutputCases output_cases{
    {0, 1, 17, 500, 1000, 1023, 1024}, {SIZE_MAX, 0, 2}, {0, 1, 2, 16, 17, 18, 40, 200}};

void expect_same_output(const Draw& draw, const Draw& expected, const std::string& label) {
  e2e::expect_same_output(draw, expected, label, output_cases);
}

TEST(Fmt, FramesOfRandomGridsFollowTheRules) {
  std::mt19937_64 random(4);
  struct Case {
    std::uint64_t nb_state;
    std::uint64_t columns, rows;
  };
  // Under 2^64 - 1 many values share their nearest float. The grids of many cells under a
  // small limit take a table of every value's colour (4095 the largest), the others a colour
  // for each cell.
  for (const Case c :
       {Case{100, 1, 1}, Case{100, 2, 1}, Case{100, 40, 6}, Case{0, 7, 3}, Case{1, 9, 2},
        Case{5000, 37, 5}, Case{u64_max, 31, 4}, Case{u64_max / 9, 23, 3}, Case{100, 250, 2},
        Case{4095, 181, 91}, Case{1000000, 83, 3}}) {
    Grid mat(c.columns, c.rows, 0, c.nb_state);
    for (std::uint64_t i = 0; i < mat.tableau.size(); ++i) {
      const std::uint64_t special[] = {0,       c.nb_state,  c.nb_state + 1,
                                       u64_max, u64_max - 1, random() % 1024 * 1024 + 7};
      mat.tableau[i] = random() % 4 == 0
                           ? special[random() % 6]
                           : random() % (c.nb_state == u64_max ? u64_max : c.nb_state + 2);
    }
    expect_same_output([&mat](grid::Sink& sink) { return heat::fmt(mat, sink); },
                       [&mat](grid::Sink& sink) { return by_the_rules(mat, sink); },
                       std::to_string(c.columns) + " x " + std::to_string(c.rows) + " of " +
                           std::to_string(c.nb_state));
  }
}

TEST(Fmt, AGridWhoseCellsAreNotItsRowsFollowsTheRules) {
  Grid mat(4, 2, 0, 100);
  // Sixteen different values, so that a cell read from the wrong place changes the frame.
  for (std::uint64_t i = 0; i < mat.tableau.size(); ++i) mat.tableau[i] = i * 7;
  // Three columns of four rows account for 12 of the 16 cells, so the rows can no longer be taken
  // straight from tableau and each cell has to go through index.
  mat.largeur = 3;  // 16 cells read as 3 columns of 4 rows
  expect_same_output([&mat](grid::Sink& sink) { return heat::fmt(mat, sink); },
                     [&mat](grid::Sink& sink) { return by_the_rules(mat, sink); }, "3 of 4");
}

}  // namespace
