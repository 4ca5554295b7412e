// The shared start-up, interrupt handling, failure path and frame loop, end to end, through a
// stand-in program whose frame k is "\x1b[1;1H" followed by one digit k mod 10 per text cell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "grid/screen.hpp"
#include "testing/harness.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Kind;

const std::string start(grid::start_sequence);
const std::string restore(grid::restore_sequence);
const std::string home = "\x1b[1;1H";

std::string frame(std::size_t k, std::size_t cells) {
  return home + std::string(cells, static_cast<char>('0' + k % 10));
}

// The frames from k = 0 up to count - 1, as the program writes them.
std::string frames(std::size_t count, std::size_t cells) {
  std::string text;
  for (std::size_t k = 0; k < count; ++k) text += frame(k, cells);
  return text;
}

// How many whole frames follow the start sequence at the beginning of output.
std::size_t whole_frames(std::string_view output, std::size_t cells) {
  if (!output.starts_with(start)) return 0;
  return (output.size() - start.size()) / (home.size() + cells);
}

e2e::Options skeleton(std::string period_ms, e2e::WindowSize size = {10, 3}) {
  e2e::Options options;
  options.args = {std::move(period_ms)};
  options.out = {Kind::Terminal, size};
  return options;
}

Child run(const e2e::Options& options) { return Child::start(QUELMAR_BIN_grid_skeleton, options); }

// Waits for `count` whole frames, interrupts, and checks that the output is the start sequence,
// whole frames in order and one restore sequence, with nothing after it.
void expect_clean_interrupt(Child& child, std::size_t cells, int interrupts) {
  ASSERT_TRUE(child.wait_for_output(
      [&](std::string_view out) { return whole_frames(out, cells) >= 3; }, 5s));
  for (int i = 0; i < interrupts; ++i) child.signal(SIGINT);
  EXPECT_EQ(child.wait(5s), e2e::exited_with(0));
  const std::string out = child.output();
  ASSERT_GE(out.size(), start.size() + restore.size());
  const std::size_t count = whole_frames(out.substr(0, out.size() - restore.size()), cells);
  EXPECT_TRUE(e2e::same_bytes(start + frames(count, cells) + restore, out));
}

TEST(Skeleton, InterruptGivesTheTerminalBackAfterAWholeFrame) {
  Child child = run(skeleton("0", {7, 3}));
  expect_clean_interrupt(child, 21, 1);
}

TEST(Skeleton, TwoQuickInterruptsRestoreOnce) {
  Child child = run(skeleton("0", {40, 30}));
  expect_clean_interrupt(child, 1200, 2);
}

TEST(Skeleton, InterruptReplacesAnInheritedIgnore) {
  e2e::Options options = skeleton("0");
  options.ignore_sigint = true;
  Child child = run(options);
  expect_clean_interrupt(child, 30, 1);
}

TEST(Skeleton, TerminateEndsWithoutRestoring) {
  Child child = run(skeleton("0"));
  ASSERT_TRUE(
      child.wait_for_output([](std::string_view out) { return whole_frames(out, 30) >= 2; }, 5s));
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(5s), e2e::killed_by(SIGTERM));
  EXPECT_THAT(child.output(), testing::Not(testing::HasSubstr(restore)));
}

TEST(Skeleton, NoTerminalStopsAfterTheStartSequence) {
  e2e::Options options = skeleton("0");
  options.out = {Kind::Pipe};
  options.err = {Kind::Pipe};
  options.in = {Kind::DevNull};
  Child child = run(options);
  EXPECT_EQ(child.wait(5s), e2e::exited_with(101));
  EXPECT_TRUE(e2e::same_bytes(start + restore, child.output()));
  EXPECT_THAT(
      child.error_output(),
      testing::MatchesRegex("[^ ]+: no terminal: .* \\(grid/src/screen.cpp:[0-9]+:[0-9]+\\)\n"));
}

TEST(Skeleton, ABadArgumentStopsBeforeAnyFrame) {
  Child child = run(skeleton("x"));
  EXPECT_EQ(child.wait(5s), e2e::exited_with(101));
  EXPECT_TRUE(e2e::same_bytes(start + restore, child.output()));
  EXPECT_THAT(child.error_output(), testing::HasSubstr("invalid digit"));
}

TEST(Skeleton, SizeComesFromStandardErrorWhenOutputIsAFile) {
  e2e::Options options = skeleton("0");
  options.out = {Kind::File};
  options.err = {Kind::Terminal, {12, 2}};
  Child child = run(options);
  ASSERT_TRUE(
      child.wait_for_output([](std::string_view out) { return whole_frames(out, 24) >= 3; }, 5s));
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(5s), e2e::exited_with(0));
  const std::string out = child.output();
  EXPECT_TRUE(e2e::same_bytes(start + frames(3, 24), out.substr(0, start.size() + 3 * (6 + 24))));
}

// The first frame goes out at its end, far within its period, though it is much smaller than
// the output buffer; Ctrl-C during the long sleep that follows ends the process at once.
TEST(Skeleton, AFrameReachesTheTerminalAtItsEnd) {
  Child child = run(skeleton("60000"));
  const std::string first = start + frame(0, 30);
  ASSERT_TRUE(child.wait_for_output_size(first.size(), 5s));
  EXPECT_TRUE(e2e::same_bytes(first, child.output()));
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(5s), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes(first + restore, child.output()));
}

TEST(Skeleton, ATerminalOfZeroColumnsGivesNoAnswer) {
  e2e::Options options = skeleton("0", {0, 24});
  options.err = {Kind::Terminal, {80, 24}};
  Child child = run(options);
  expect_clean_interrupt(child, 80 * 24, 1);
}

TEST(Skeleton, AClosedPipeStopsPromptly) {
  e2e::Options options = skeleton("0");
  options.out = {Kind::Pipe};
  options.err = {Kind::Terminal, {80, 24}};
  Child child = run(options);
  ASSERT_TRUE(child.wait_for_output_size(4096, 5s));
  child.close_output_reader();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(child.wait(5s), e2e::exited_with(101));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_THAT(child.error_output(),
              testing::HasSubstr("cannot write a frame to standard output: Broken pipe"));
}

TEST(Skeleton, NoDescriptorsForTheInterruptPipeStopsWithTCon) {
#ifdef QUELMAR_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
#endif
  e2e::Options options = skeleton("0");
  options.open_files_limit = 4;  // 0, 1 and 2 are open: one more, not the two of a pipe
  Child child = run(options);
  EXPECT_EQ(child.wait(5s), e2e::exited_with(101));
  EXPECT_THAT(
      child.error_output(),
      testing::MatchesRegex(
          "[^ ]+: T\u2019Con: Too many open files \\(grid/src/screen.cpp:[0-9]+:[0-9]+\\)\n"));
  EXPECT_TRUE(e2e::same_bytes(start + restore, child.output()));
}

// Counts the whole frames drawn during about a second.
std::size_t frames_in_a_second(const std::string& period_ms) {
  constexpr std::size_t cells = 80 * 24;
  Child child = run(skeleton(period_ms, {80, 24}));
  EXPECT_TRUE(child.wait_for_output(
      [&](std::string_view out) { return whole_frames(out, cells) >= 1; }, 5s));
  const std::size_t first = whole_frames(child.output(), cells);
  std::this_thread::sleep_for(1s);
  const std::size_t last = whole_frames(child.output(), cells);
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(5s), e2e::exited_with(0));
  return last - first;
}

TEST(Skeleton, PacesFramesToTheirPeriod) {
  // 70 ms gives about 14 frames a second; bounds are wide so that a loaded machine passes.
  const std::size_t paced = frames_in_a_second("70");
  EXPECT_GE(paced, 7u);
  EXPECT_LE(paced, 16u);
  // A zero period never sleeps: far more frames than any pacing would allow.
  EXPECT_GT(frames_in_a_second("0"), 200u);
}

}  // namespace
