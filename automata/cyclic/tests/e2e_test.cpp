// quelmar-cyclic under a pseudo-terminal of 80 x 24: what reaches the terminal for each kind
// of command line, against frames drawn in-process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cyclic/render.hpp"
#include "cyclic/step.hpp"
#include "grid/screen.hpp"
#include "testing/harness.hpp"
#include "testing/sinks.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using Args = std::vector<std::string>;
using Grid = grid::Matrice<std::uint8_t>;

// Far longer than anything here takes: a slow machine must not fail these tests.
constexpr auto patience = 10s;
constexpr e2e::WindowSize terminal{80, 24};
// The child writes to a terminal, so colours are on; these are the ones expected when COLORTERM is
// not set for it.
constexpr cyclic::Colours basic{true, false};
constexpr cyclic::Colours truecolor{true, true};

const std::string start(grid::start_sequence);
const std::string restore(grid::restore_sequence);

// args holds what follows the program's name, so its first entry is read as argument 1.
e2e::Options command_line(Args args) {
  e2e::Options options;
  options.args = std::move(args);
  options.out = {e2e::Kind::Terminal, terminal};
  options.controlling_terminal = false;  // signals come from the test, not from the terminal
  return options;
}

Child run(const e2e::Options& options) { return Child::start(QUELMAR_BIN_quelmar_cyclic, options); }

std::string frame(const Grid& grid, cyclic::Colours colours) {
  e2e::StringSink sink;
  EXPECT_TRUE(cyclic::fmt(grid, sink, colours));
  return sink.text;
}

// After Ctrl-C the terminal has the start sequence, whole frames of grids from first on,
// generation after generation, and the restore sequence.
void expect_whole_frames_then_restore(const std::string& output, Grid first,
                                      cyclic::Colours colours) {
  // The number of frames is not known beforehand, so frames are added until the output's length is
  // reached. A frame cut short makes the expected text longer than the output, and the comparison
  // fails. With every cell 0 in basic colours a frame has 6 + 960 * 16 = 15366 bytes. The grid is
  // taken by value because it is stepped here.
  std::string expected = start;
  while (expected.size() + restore.size() < output.size()) {
    expected += frame(first, colours);
    cyclic::tempsp1(first);
  }
  EXPECT_TRUE(e2e::same_bytes(expected + restore, output));
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within a suite.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// One refused command line, with a fragment that standard error must contain.
struct BadRow {
  std::string name;
  Args args;
  std::string diagnostic;
};

// Lets GoogleTest print the row's name in a failure instead of its raw bytes.
std::ostream& operator<<(std::ostream& stream, const BadRow& row) { return stream << row.name; }

class BadCommandLine : public testing::TestWithParam<BadRow> {};

TEST_P(BadCommandLine, StopsBeforeAnyFrame) {
  Child child = run(command_line(GetParam().args));
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
  // The screen is started before the arguments are read, so even a missing argument leaves the
  // start sequence, followed directly by the restore sequence.
  EXPECT_TRUE(e2e::same_bytes(start + restore, child.output()));
  EXPECT_TRUE(child.error_output().starts_with("quelmar-cyclic: ")) << child.error_output();
  EXPECT_NE(child.error_output().find(GetParam().diagnostic), std::string::npos)
      << child.error_output();
}

// The failure must name the caller that asked for the number. The text stops at the colon so that
// edits to that file do not break the test.
const std::string parse_place = "(automata/cyclic/src/start.cpp:";

// 256 is one past the largest 8-bit value. With "0" and "x" the number itself is accepted, and it
// is the random draw that fails. The third argument plays no part in the starting grid, yet it
// must still be UTF-8.
INSTANTIATE_TEST_SUITE_P(
    CyclicEndToEnd, BadCommandLine,
    testing::Values(
        BadRow{"NoArgument", {}, "missing argument 1"},
        BadRow{"Empty", {""}, "empty text " + parse_place},
        BadRow{"Plus", {"+"}, "invalid digit found in the text " + parse_place},
        BadRow{"Minus", {"-"}, "invalid digit found in the text " + parse_place},
        BadRow{"Negative", {"-4"}, "invalid digit found in the text " + parse_place},
        BadRow{"SpaceBefore", {" 4"}, "invalid digit found in the text " + parse_place},
        BadRow{"SpaceAfter", {"4 "}, "invalid digit found in the text " + parse_place},
        BadRow{"TooLarge", {"256"}, "number too large for the type " + parse_place},
        BadRow{"NoStatesToDrawFrom", {"0", "x"}, "empty range [0, 0)"},
        BadRow{"IgnoredArgumentNotUtf8", {"4", "x", "\xff"}, "argument 3 of the command line"}),
    row_name<BadRow>);

// The number as spelled on the command line and the value it must be read as.
struct GoodRow {
  std::string name;
  std::string text;
  std::uint8_t nb_state;
};

std::ostream& operator<<(std::ostream& stream, const GoodRow& row) { return stream << row.name; }

class StatesFromTheCommandLine : public testing::TestWithParam<GoodRow> {};

// Every cell starts at 0 and stays there, so every frame is the same.
TEST_P(StatesFromTheCommandLine, DrawsEveryCellInTheColourOfStateZero) {
  Child child = run(command_line({GetParam().text}));
  const Grid zero(terminal.columns, terminal.rows, 0, GetParam().nb_state);
  const std::string one = frame(zero, basic);
  // Two frames prove that at least one step ran between them.
  ASSERT_TRUE(child.wait_for_output_size(start.size() + 2 * one.size(), patience));
  // The child keeps drawing until it is signalled, so the output may already be longer than the
  // part compared.
  EXPECT_TRUE(
      e2e::same_bytes(start + one + one, child.output().substr(0, start.size() + 2 * one.size())));
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  expect_whole_frames_then_restore(child.output(), zero.clone(), basic);
}

// With one state the successor of 0 is (0 + 1) mod 1 = 0, so cells advance to the state they have.
// With more states no neighbour is in state 1, so no cell moves.
INSTANTIATE_TEST_SUITE_P(CyclicEndToEnd, StatesFromTheCommandLine,
                         testing::Values(GoodRow{"Four", "4", 4}, GoodRow{"Plus", "+4", 4},
                                         GoodRow{"LeadingZeros", "0004", 4},
                                         GoodRow{"Most", "255", 255}, GoodRow{"One", "1", 1}),
                         row_name<GoodRow>);

// With 0 states even state 0 is not below nb_state, so the first neighbour looked at stops the
// program. Drawing comes before stepping, hence the one frame.
TEST(CyclicEndToEnd, NoStatesDrawsOneFrameThenStops) {
  Child child = run(command_line({"0"}));
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
  // The frame went out at its end; the failure gives the terminal back after it.
  const Grid zero(terminal.columns, terminal.rows, 0, 0);
  EXPECT_TRUE(e2e::same_bytes(start + frame(zero, basic) + restore, child.output()));
  EXPECT_NE(child.error_output().find("(automata/cyclic/src/step.cpp:"), std::string::npos)
      << child.error_output();
}

// Reads the cells back from a 24-bit frame of four-state cells; nullopt when text does not
// begin with one whole frame.
std::optional<Grid> cells_of(std::string_view text) {
  // The cursor move is 6 bytes long. text is a copy of the caller's view, so a failed attempt
  // consumes nothing and can be repeated on longer output.
  if (!text.starts_with("\x1b[1;1H")) return std::nullopt;
  text.remove_prefix(6);
  std::string channels[4];
  for (std::uint8_t s = 0; s < 4; ++s) {
    const cyclic::Colour c = cyclic::state_colour(s, 4);
    channels[s] =
        std::to_string(c.red) + ";" + std::to_string(c.green) + ";" + std::to_string(c.blue);
  }
  // Strips the prefix and one state's channels from the front of text and returns that state.
  const auto take_state = [&](std::string_view prefix) -> std::optional<std::uint8_t> {
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    for (std::uint8_t s = 0; s < 4; ++s) {
      // The byte after the channels must end the number, or a blue of 17 would match the start of
      // 170. Text that stops right after the channels is refused too, since more digits may
      // follow.
      if (text.starts_with(channels[s]) && text.size() > channels[s].size() &&
          (text[channels[s].size()] == ';' || text[channels[s].size()] == 'm')) {
        text.remove_prefix(channels[s].size());
        return s;
      }
    }
    return std::nullopt;
  };
  Grid grid(terminal.columns, terminal.rows, 0, 4);
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      // The calls consume text, so they must follow the order of the bytes: the lower cell's
      // background comes first.
      const auto lower = take_state("\x1b[48;2;");
      const auto upper = take_state(";38;2;");
      if (!lower || !upper || !text.starts_with("m\u2580\x1b[0m")) return std::nullopt;
      // The "m", the three bytes of the glyph and the four of the reset.
      text.remove_prefix(8);
      grid.index_mut(x, y) = *upper;
      grid.index_mut(x, y + 1) = *lower;
    }
  }
  return grid;
}

TEST(CyclicEndToEnd, ASecondArgumentStartsFromRandomStatesThatTheStepFollows) {
  e2e::Options options = command_line({"4", "x"});
  // cells_of understands 24-bit codes only.
  options.env = {{"COLORTERM", "truecolor"}};
  Child child = run(options);
  std::optional<Grid> first;
  ASSERT_TRUE(child.wait_for_output(
      [&first](std::string_view output) {
        // The assignment keeps the decoded grid for the rest of the test; it stays empty, and the
        // wait goes on, until one whole frame has arrived.
        return output.size() > start.size() && (first = cells_of(output.substr(start.size())));
      },
      patience));
  // Among 1920 randomly drawn cells, the chance that one of four states is absent is negligible.
  std::set<int> states(first->tableau.data(), first->tableau.data() + first->tableau.size());
  EXPECT_EQ(states, (std::set<int>{0, 1, 2, 3}));
  const std::string zeroth = frame(*first, truecolor);
  // Stepping a clone leaves the first generation intact for the replay at the end.
  Grid second = first->clone();
  cyclic::tempsp1(second);
  const std::string expected = start + zeroth + frame(second, truecolor);
  ASSERT_TRUE(child.wait_for_output_size(expected.size(), patience));
  EXPECT_TRUE(e2e::same_bytes(expected, child.output().substr(0, expected.size())));
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  // Replays the whole run from the decoded grid, so each later frame must follow from the one
  // before by the step.
  expect_whole_frames_then_restore(child.output(), std::move(*first), truecolor);
}

}  // namespace
