// brivasto run under a pseudo-terminal: its frames, its start-up failures and Ctrl-C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "grid/args.hpp"
#include "grid/screen.hpp"
#include "grid/sink.hpp"
#include "heat/render.hpp"
#include "heat/start.hpp"
#include "heat/step.hpp"
#include "testing/harness.hpp"
#include "testing/sinks.hpp"

namespace {

using namespace std::chrono_literals;
using Grid = grid::Matrice<std::uint64_t>;

// Seven columns bring in each way rewrite_row has of handling a column: 1 to 4 go side by side, 5
// goes alone, and 0 and 6 go through edge_sum. Each character row shows two cell rows, so the
// three rows show six.
constexpr e2e::WindowSize small_terminal{7, 3};

// args leaves out the program's name: its first entry is what heat::start reads as argument 1.
e2e::Child start_brivasto(std::vector<std::string> args) {
  e2e::Options options;
  options.args = std::move(args);
  options.out = {e2e::Kind::Terminal, small_terminal};
  return e2e::Child::start(QUELMAR_BIN_brivasto, options);
}

// A failed fmt is recorded without stopping the test, and whatever text reached the sink is still
// returned.
std::string frame_of(const Grid& mat) {
  e2e::StringSink sink;
  EXPECT_TRUE(heat::fmt(mat, sink));
  return sink.text;
}

// The frames that the program draws from mat, one after the other: count of them, or as
// many as it takes to hold at least size bytes.
std::string frames_from(const Grid& mat, int count, std::size_t size = 0) {
  std::string frames;
  Grid next = mat.clone();
  // Both bounds must be met before the loop ends. With count 0 and size 0 there is no frame at
  // all, and a size that falls inside a frame is rounded up to the end of that frame.
  for (int i = 0; i < count || frames.size() < size; ++i) {
    frames += frame_of(next);
    // A generation follows even the last frame, so a grid whose sums overflow has to go to
    // frame_of alone, as in the overflow test below.
    heat::tempsp1(next);
  }
  return frames;
}

const std::string start_and_restore =
    std::string(grid::start_sequence) + std::string(grid::restore_sequence);

// The place "(file:line:column)" at the end of a diagnostic.
std::string place_of(const std::string& diagnostic) {
  // The last parenthesis is the one wanted, as the message before the place may hold others. The
  // result keeps the newline that ends the diagnostic.
  const auto open = diagnostic.rfind('(');
  return open == std::string::npos ? std::string() : diagnostic.substr(open);
}

TEST(Brivasto, DrawsTheHalfLimitStartAndItsNextGenerations) {
  struct Case {
    std::string argument;
    std::uint64_t nb_state;
    std::uint64_t cell;
  };
  // cell is nb_state >> 1, as in heat::start: 100 gives 50, and 7 gives 3 with the half dropped. A
  // plus sign and leading zeros leave the number the same.
  for (const Case& c : {Case{"100", 100, 50}, Case{"+7", 7, 3}, Case{"007", 7, 3}}) {
    SCOPED_TRACE("brivasto " + c.argument);
    auto child = start_brivasto({c.argument});
    const Grid mat(small_terminal.columns, small_terminal.rows, c.cell, c.nb_state);
    const std::string expected = std::string(grid::start_sequence) + frames_from(mat, 6);
    ASSERT_TRUE(child.wait_for_output_size(expected.size(), 10s)) << child.error_output();
    // The program goes on drawing while the test reads, so only the first expected.size() bytes
    // are compared.
    EXPECT_TRUE(e2e::same_bytes(expected, child.output().substr(0, expected.size())));
  }
}

TEST(Brivasto, CtrlCEndsAfterWholeFramesWithOneRestoreSequence) {
  auto child = start_brivasto({"100"});
  // By the form read_frame accepts, a frame of 21 glyphs takes at most 6 + 21 * 51 = 1077 bytes,
  // so the signal arrives a few frames in.
  ASSERT_TRUE(child.wait_for_output_size(4000, 10s));
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(10s), e2e::exited_with(0));
  const std::string output = child.output();
  // Without this check the unsigned subtraction below would wrap on short output, and frames_from
  // would be asked for a huge size.
  ASSERT_GE(output.size(), start_and_restore.size());
  const std::size_t drawn = output.size() - start_and_restore.size();
  const Grid mat(small_terminal.columns, small_terminal.rows, 50, 100);
  // The frame count depends on when the signal lands, so it is taken from the bytes drawn. A frame
  // cut short makes expected longer than output, and a second restore sequence counts as drawn
  // bytes and calls for one frame too many; either way the comparison fails.
  const std::string expected = std::string(grid::start_sequence) + frames_from(mat, 0, drawn) +
                               std::string(grid::restore_sequence);
  EXPECT_TRUE(e2e::same_bytes(expected, output));
  EXPECT_EQ(child.error_output(), "");
}

TEST(Brivasto, BadFirstArgumentStopsBeforeAnyFrame) {
  struct Case {
    std::string argument;
    grid::ParseError kind;
  };
  using enum grid::ParseError;
  std::set<std::string> places;
  // A minus sign is refused even before 0. The last text is 2^64, one more than std::uint64_t
  // holds.
  for (const Case& c :
       {Case{"", empty}, Case{"+", invalid_digit}, Case{"-", invalid_digit},
        Case{"-1", invalid_digit}, Case{"-0", invalid_digit}, Case{"++1", invalid_digit},
        Case{" 1", invalid_digit}, Case{"1 ", invalid_digit}, Case{"1e3", invalid_digit},
        Case{"0x10", invalid_digit}, Case{"18446744073709551616", too_large}}) {
    SCOPED_TRACE("brivasto \"" + e2e::escaped(c.argument) + "\"");
    auto child = start_brivasto({c.argument});
    EXPECT_EQ(child.wait(10s), e2e::exited_with(101));
    // MatchesRegex must match the whole text, so this is also a check that nothing else was
    // written to the error output. The text from describe goes in as part of the pattern.
    EXPECT_THAT(child.error_output(),
                ::testing::MatchesRegex("brivasto: .*" + std::string(grid::describe(c.kind)) +
                                        " \\(heat/src/start\\.cpp:[0-9]+:[0-9]+\\)\n"));
    // The screen is set up before the argument is parsed, so even this failure has to write the
    // restore sequence.
    EXPECT_TRUE(e2e::same_bytes(start_and_restore, child.output()));
    places.insert(place_of(child.error_output()));
  }
  // All the bad texts are reported at one place, that of the parse_argument call.
  EXPECT_EQ(places.size(), 1u);

  auto missing = start_brivasto({});
  EXPECT_EQ(missing.wait(10s), e2e::exited_with(101));
  EXPECT_THAT(missing.error_output(),
              ::testing::MatchesRegex("brivasto: .*argument 1.* 1 entry"
                                      " \\(heat/src/start\\.cpp:[0-9]+:[0-9]+\\)\n"));
  EXPECT_TRUE(e2e::same_bytes(start_and_restore, missing.output()));
  // In heat::start both calls stand on one line, so it is the column that tells a missing argument
  // from a bad one.
  EXPECT_NE(place_of(missing.error_output()), *places.begin());
}

TEST(Brivasto, StopsInTheSharedCodeForAnEmptyRandomRangeOrBadText) {
  struct Case {
    std::vector<std::string> args;
    std::string diagnostic;  // a regular expression
  };
  // A limit of 0 parses, and stops the program only because the second argument asks for random
  // values, of which none lie below 0. The byte 0xff never occurs in UTF-8, and it stops the
  // program although heat::start never reads the text of argument 3.
  for (const Case& c : {
           Case{{"0", "x"},
                "brivasto: .*empty range.* \\(grid/src/[a-z]+\\.cpp:[0-9]+:[0-9]+\\)\n"},
           Case{{"100", "x", "\xff"},
                "brivasto: .*argument 3.*UTF-8 \\(grid/src/[a-z]+\\.cpp:[0-9]+:[0-9]+\\)\n"},
       }) {
    SCOPED_TRACE(e2e::escaped(c.args.back()));
    auto child = start_brivasto(c.args);
    EXPECT_EQ(child.wait(10s), e2e::exited_with(101));
    EXPECT_THAT(child.error_output(), ::testing::MatchesRegex(c.diagnostic));
    EXPECT_TRUE(e2e::same_bytes(start_and_restore, child.output()));
  }
}

TEST(Brivasto, OverflowInTheFirstGenerationStopsAfterTheFirstFrame) {
  // Block sums under the largest limit overflow at once.
  auto child = start_brivasto({"18446744073709551615"});
  EXPECT_EQ(child.wait(10s), e2e::exited_with(101));
  // The limit is above safe_addend, so tempsp1 takes the checked path. In the top row the first
  // position above the grid gives 0 + nb_state, which fits; the second adds nb_state to itself,
  // the sum named here.
  EXPECT_THAT(
      child.error_output(),
      ::testing::MatchesRegex("brivasto: arithmetic overflow in 18446744073709551615 \\+ "
                              "18446744073709551615 \\(heat/src/step\\.cpp:[0-9]+:[0-9]+\\)\n"));
  // The cell is 18446744073709551615 >> 1. The start is drawn before the first generation is
  // computed, hence exactly one frame.
  const Grid mat(small_terminal.columns, small_terminal.rows, 9223372036854775807u,
                 18446744073709551615u);
  EXPECT_TRUE(e2e::same_bytes(
      std::string(grid::start_sequence) + frame_of(mat) + std::string(grid::restore_sequence),
      child.output()));
}

// Two cells, one above the other, share a character: the upper half block takes the foreground
// colour for the upper cell and leaves the background colour to the lower.
struct Glyph {
  heat::Colour upper;
  heat::Colour lower;
};

// Takes one to three digits off the front of text, and leaves text alone on failure. "256" gives
// nothing; "1234" gives 123 and leaves the "4", on which the caller's next literal fails.
std::optional<std::uint8_t> read_channel(std::string_view& text) {
  std::size_t digits = 0;
  unsigned value = 0;
  while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9')
    value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
  if (digits == 0 || value > 255) return std::nullopt;
  text.remove_prefix(digits);
  return static_cast<std::uint8_t>(value);
}

bool read_literal(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// On failure text may already have lost its first parts, so callers give up rather than try again
// from there.
std::optional<heat::Colour> read_colour(std::string_view& text, std::string_view introducer) {
  if (!read_literal(text, introducer)) return std::nullopt;
  const auto red = read_channel(text);
  if (!red || !read_literal(text, ";")) return std::nullopt;
  const auto green = read_channel(text);
  if (!green || !read_literal(text, ";")) return std::nullopt;
  const auto blue = read_channel(text);
  if (!blue || !read_literal(text, "m")) return std::nullopt;
  return heat::Colour{*red, *green, *blue};
}

// The colours of the glyphs of one frame, or nothing when text does not begin with a whole
// frame of that many glyphs.
std::optional<std::vector<Glyph>> read_frame(std::string_view text, std::size_t glyphs) {
  // text is a copy of the caller's view, so consuming it here moves nothing outside. Whatever
  // follows the last glyph is ignored.
  if (!read_literal(text, "\x1b[1;1H")) return std::nullopt;
  std::vector<Glyph> frame;
  while (frame.size() < glyphs) {
    const auto lower = read_colour(text, "\x1b[48;2;");
    // The background, and so the lower cell, comes first. upper stays empty when lower failed, so
    // the one test below covers both.
    const auto upper = lower ? read_colour(text, "\x1b[38;2;") : std::nullopt;
    if (!upper || !read_literal(text, "\u2580\x1b[39m\x1b[49m")) return std::nullopt;
    frame.push_back({*upper, *lower});
  }
  return frame;
}

TEST(Brivasto, RandomStartShowsValuesBelowTheLimitThenTheirGenerations) {
  auto child = start_brivasto({"100", "x"});
  const std::size_t glyphs = std::size_t{small_terminal.columns} * small_terminal.rows;
  // Called on output that may still be growing: a frame that has arrived only in part yields
  // nothing, and the wait goes on.
  const auto first_frame = [&](std::string_view output) {
    return output.starts_with(grid::start_sequence) &&
           read_frame(output.substr(grid::start_sequence.size()), glyphs).has_value();
  };
  ASSERT_TRUE(child.wait_for_output(first_frame, 10s)) << e2e::escaped(child.output());
  const std::string output = child.output();
  const auto frame =
      read_frame(std::string_view(output).substr(grid::start_sequence.size()), glyphs);
  ASSERT_TRUE(frame.has_value());

  // The colours of the values below the limit are all distinct, so the frame gives back the
  // grid, and the grid the frames that follow.
  const heat::Ramp ramp = heat::spectral_ramp();
  std::map<std::string, std::uint64_t> below_limit;
  auto text = [](heat::Colour c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
  };
  for (std::uint64_t value = 0; value < 100; ++value)
    below_limit.emplace(text(heat::colour(ramp, value, 100)), value);
  // emplace keeps the first of two equal keys, so a colour shared by two values would leave fewer
  // than 100 entries.
  ASSERT_EQ(below_limit.size(), 100u);
  Grid mat(small_terminal.columns, small_terminal.rows, 0, 100);
  for (std::size_t g = 0; g < frame->size(); ++g) {
    const Glyph& glyph = (*frame)[g];
    const std::uint64_t x = g % small_terminal.columns;
    // The division comes before the doubling: glyph 9 is in column 2 of character row 1, so it
    // holds the cells (2, 2) and (2, 3).
    const std::uint64_t y = g / small_terminal.columns * 2;
    const auto upper = below_limit.find(text(glyph.upper));
    const auto lower = below_limit.find(text(glyph.lower));
    ASSERT_NE(upper, below_limit.end()) << "glyph " << g << " above: " << text(glyph.upper);
    ASSERT_NE(lower, below_limit.end()) << "glyph " << g << " below: " << text(glyph.lower);
    mat.index_mut(x, y) = upper->second;
    mat.index_mut(x, y + 1) = lower->second;
  }
  // The first of these four frames is the one just read, drawn again from the recovered grid; the
  // other three test the generations.
  const std::string expected = std::string(grid::start_sequence) + frames_from(mat, 4);
  ASSERT_TRUE(child.wait_for_output_size(expected.size(), 10s));
  EXPECT_TRUE(e2e::same_bytes(expected, child.output().substr(0, expected.size())));
}

}  // namespace
