// quelmar-seeded under pseudo-terminals: its first frames against frames drawn in-process, the
// colour environments, its pacing and the terminals too small for its start pattern.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cyclic/render.hpp"
#include "cyclic/step.hpp"
#include "grid/screen.hpp"
#include "seeded/start.hpp"
#include "testing/harness.hpp"
#include "testing/sinks.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Kind;
using Grid = grid::Matrice<std::uint8_t>;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Far longer than anything here takes: a slow machine must not fail these tests.
constexpr auto patience = 10s;
constexpr e2e::WindowSize terminal{80, 24};

// Held as std::string so that it can be joined with frames and the restore sequence by +.
const std::string start(grid::start_sequence);
const std::string restore(grid::restore_sequence);

Child run(e2e::Options options) {
  options.controlling_terminal = false;  // signals come from the test, not from the terminal
  return Child::start(QUELMAR_BIN_quelmar_seeded, options);
}

// The frames of the first generations from the start pattern of an 80 x 24 terminal.
class Frames {
 public:
  // The grid has the size of the pseudo-terminal the child gets, so both sides begin with the same
  // pattern; the colours must be those the child is expected to pick from its environment.
  explicit Frames(cyclic::Colours colours)
      : grid_(seeded::start({terminal.columns, terminal.rows})), colours_(colours) {}

  // Frames are drawn on demand and kept, so asking again for a lower generation costs nothing. The
  // reference points into frames_ and may dangle once a later call makes the vector grow; callers
  // here append the text at once.
  const std::string& operator[](std::size_t generation) {
    while (frames_.size() <= generation) {
      e2e::StringSink sink;
      // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
      // returns a value.
      EXPECT_TRUE(cyclic::fmt(grid_, sink, colours_));
      frames_.push_back(std::move(sink.text));
      // Stepping comes after drawing, so index 0 is the untouched start pattern and grid_ is
      // always at generation frames_.size(), the next one to draw.
      cyclic::tempsp1(grid_);
    }
    return frames_[generation];
  }

  // The start sequence and the first count frames.
  std::string first(std::size_t count) {
    std::string text = start;
    for (std::size_t generation = 0; generation < count; ++generation) text += (*this)[generation];
    return text;
  }

 private:
  Grid grid_;
  cyclic::Colours colours_;
  std::vector<std::string> frames_;
};

// After Ctrl-C: the start sequence, whole frames and the restore sequence.
void expect_whole_frames_then_restore(const std::string& output, Frames& frames) {
  std::string expected = start;
  // The number of frames before the signal took effect is unknown, so it is derived from the
  // output's length. Output cut inside a frame makes the expected text too long, and output
  // shorter than both sequences adds no frame; either way the comparison fails.
  for (std::size_t generation = 0; expected.size() + restore.size() < output.size(); ++generation)
    expected += frames[generation];
  EXPECT_TRUE(e2e::same_bytes(expected + restore, output));
}

struct ColourRow {
  std::string name;
  Environment env;
  Kind out;  // standard error is the terminal when standard output is not
  cyclic::Colours colours;
  std::vector<std::string> args;
};

std::ostream& operator<<(std::ostream& stream, const ColourRow& row) { return stream << row.name; }

class SeededColours : public testing::TestWithParam<ColourRow> {};

TEST_P(SeededColours, FirstFramesByteForByte) {
  const ColourRow& row = GetParam();
  e2e::Options options;
  options.env = row.env;
  options.args = row.args;
  options.out = {row.out, terminal};
  // The expected frames are 80 x 24 for the pipe rows too, and standard error is what carries that
  // size here.
  if (row.out != Kind::Terminal) options.err = {Kind::Terminal, terminal};
  Child child = run(options);
  Frames frames(row.colours);
  const std::string expected = frames.first(3);
  ASSERT_TRUE(child.wait_for_output_size(expected.size(), patience));
  // The child goes on drawing while the test looks, so only the prefix is compared.
  EXPECT_TRUE(e2e::same_bytes(expected, child.output().substr(0, expected.size())));
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  expect_whole_frames_then_restore(child.output(), frames);
}

const std::vector<std::string> no_args;

// CLICOLOR_FORCE is paired with a pipe, so colour there cannot come from a terminal; NotATerminal
// is the same pipe without it. The last row expects what TerminalBasic does, although two of its
// arguments are not valid UTF-8 and would stop a program that passed them through collect_args.
INSTANTIATE_TEST_SUITE_P(
    SeededEndToEnd, SeededColours,
    testing::Values(
        ColourRow{"ForcedTruecolor",
                  {{"CLICOLOR_FORCE", "1"}, {"COLORTERM", "truecolor"}},
                  Kind::Pipe,
                  {true, true},
                  no_args},
        ColourRow{"ForcedBasic", {{"CLICOLOR_FORCE", "1"}}, Kind::Pipe, {true, false}, no_args},
        ColourRow{"TerminalBasic", {}, Kind::Terminal, {true, false}, no_args},
        ColourRow{"Terminal24bit", {{"COLORTERM", "24bit"}}, Kind::Terminal, {true, true}, no_args},
        ColourRow{"TerminalNoColor", {{"NO_COLOR", ""}}, Kind::Terminal, {false, false}, no_args},
        ColourRow{"NotATerminal", {}, Kind::Pipe, {false, false}, no_args},
        ColourRow{"ArgumentsChangeNothing",
                  {},
                  Kind::Terminal,
                  {true, false},
                  {"4", "", "x y", "\xff\xfe", "\xc0\x80"}}),
    [](const testing::TestParamInfo<ColourRow>& row) { return row.param.name; });

TEST(SeededEndToEnd, FramesComeSeventyMillisecondsApart) {
  e2e::Options options;
  options.out = {Kind::Terminal, terminal};
  Child child = run(options);
  // Without COLORTERM a terminal gets basic colours, as in the TerminalBasic row.
  Frames frames({true, false});
  ASSERT_TRUE(child.wait_for_output_size(frames.first(2).size(), patience));
  // Read once two frames have arrived; the seventh is five periods later, 350 ms. The lower bound
  // of 300 ms leaves 50 ms for noticing the second frame late.
  const auto early = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.wait_for_output_size(frames.first(7).size(), patience));
  const auto late = std::chrono::steady_clock::now();
  EXPECT_TRUE(e2e::same_bytes(frames.first(7), child.output().substr(0, frames.first(7).size())));
  // Five passes of at least 70 ms each; the upper bound only catches a missing period.
  EXPECT_GE(late - early, 300ms);
  EXPECT_LE(late - early, 3s);
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
}

struct SmallRow {
  std::string name;
  e2e::WindowSize size;
};

std::ostream& operator<<(std::ostream& stream, const SmallRow& row) { return stream << row.name; }

class TooSmall : public testing::TestWithParam<SmallRow> {};

// No signal is sent: the child has to end by itself, with the terminal restored although no frame
// was drawn.
TEST_P(TooSmall, StopsBeforeAnyFrame) {
  e2e::Options options;
  options.out = {Kind::Terminal, GetParam().size};
  Child child = run(options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
  EXPECT_TRUE(e2e::same_bytes(start + restore, child.output()));
  // The text searched for ends at the colon, so the line reported may move without failing the
  // test.
  EXPECT_NE(child.error_output().find("(automata/seeded/src/start.cpp:"), std::string::npos)
      << child.error_output();
}

// Three rows need 25 columns, so 24 is one short; 24 rows need 3 columns, so 2 is one short; two
// rows fail at any width, even 200.
INSTANTIATE_TEST_SUITE_P(SeededEndToEnd, TooSmall,
                         testing::Values(SmallRow{"ThreeRows", {24, 3}},
                                         SmallRow{"TwoColumns", {2, 24}},
                                         SmallRow{"TwoRows", {200, 2}}),
                         [](const testing::TestParamInfo<SmallRow>& row) {
                           return row.param.name;
                         });

}  // namespace
