// quelmar-life run under a pseudo-terminal, interrupted with a real SIGINT.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "grid/screen.hpp"
#include "life/render.hpp"
#include "life/step.hpp"
#include "testing/harness.hpp"
#include "testing/sinks.hpp"

namespace {

using namespace std::chrono_literals;

// A sanitized build runs several times slower; bounds on time grow with it.
#ifdef QUELMAR_SANITIZED
constexpr int slowdown = 5;
#else
constexpr int slowdown = 1;
#endif

const std::string program = QUELMAR_BIN_quelmar_life;
const std::string home = "\x1b[1;1H";
const std::string start = std::string(grid::start_sequence);
const std::string restore = std::string(grid::restore_sequence);

e2e::Child launch(e2e::WindowSize size, std::vector<std::string> args = {}) {
  e2e::Options options;
  options.out = {e2e::Kind::Terminal, size};
  options.args = std::move(args);
  return e2e::Child::start(program, options);
}

struct Outcome {
  std::string output;
  std::string errors;
  e2e::Exit exit;
};

// Whether the process catches SIGINT yet, from the caught-signal mask that Linux shows.
bool catches_sigint(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
  }
  return false;
}

// Waits until the interrupt routine is in place, as the signal mask shows, and lets several
// frames pass before the interrupt.
Outcome interrupted(e2e::WindowSize size, std::vector<std::string> args = {}) {
  e2e::Child child = launch(size, std::move(args));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!catches_sigint(child.pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(catches_sigint(child.pid()));
  std::this_thread::sleep_for(400ms);  // several frames
  child.signal(SIGINT);
  const e2e::Exit exit = child.wait(10s);
  return {child.output(), child.error_output(), exit};
}

// Frames drawn by the step and renderer run in-process from the all-dead start, until
// together they are at least length bytes long.
std::vector<std::string> computed_frames(e2e::WindowSize size, std::size_t length) {
  grid::Matrice<bool> grid(size.columns, size.rows, false);
  std::vector<std::string> frames;
  for (std::size_t total = 0; total < length; total += frames.back().size()) {
    e2e::StringSink sink;
    EXPECT_TRUE(life::fmt(grid, sink));
    frames.push_back(sink.text);
    life::tempsp1(grid);
  }
  return frames;
}

// The whole output: the start sequence, whole frames only, then one restore sequence.
void expect_frames_then_one_restore(const Outcome& run, e2e::WindowSize size) {
  EXPECT_EQ(run.exit, e2e::exited_with(0));
  EXPECT_EQ(run.errors, "");
  ASSERT_GE(run.output.size(), start.size() + restore.size()) << e2e::escaped(run.output);
  const std::size_t frame_bytes = run.output.size() - start.size() - restore.size();
  const std::vector<std::string> frames = computed_frames(size, frame_bytes);
  EXPECT_GE(frames.size(), 2u);
  std::string expected = start;
  for (const std::string& frame : frames) expected += frame;
  EXPECT_TRUE(e2e::same_bytes(expected + restore, run.output));
}

TEST(LifeProgram, TenByThreeTerminalShowsTheWorkedFirstTwoFrames) {
  const std::string frame1 = home + std::string(30, ' ');
  const std::string frame2 = home + "▄▀▀▀▀▀▀▀▀▄" + "█        █" + "▀▄▄▄▄▄▄▄▄▀";
  const auto computed = computed_frames({10, 3}, frame1.size() + frame2.size());
  ASSERT_EQ(computed.size(), 2u);
  EXPECT_TRUE(e2e::same_bytes(frame1, computed[0]));
  EXPECT_TRUE(e2e::same_bytes(frame2, computed[1]));

  const std::size_t opening = start.size() + frame1.size() + frame2.size();
  e2e::Child child = launch({10, 3});
  ASSERT_TRUE(child.wait_for_output_size(opening, 10s));
  EXPECT_TRUE(e2e::same_bytes(start + frame1 + frame2, child.output().substr(0, opening)));
}

TEST(LifeProgram, InterruptEndsWithStatusZeroAfterWholeFramesAndOneRestore) {
  for (const e2e::WindowSize size :
       {e2e::WindowSize{10, 3}, e2e::WindowSize{2, 1}, e2e::WindowSize{3, 1},
        e2e::WindowSize{80, 24}, e2e::WindowSize{250, 70}}) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    expect_frames_then_one_restore(interrupted(size), size);
  }
}

TEST(LifeProgram, OneColumnTerminalStaysBlank) {
  const Outcome run = interrupted({1, 100});
  EXPECT_EQ(run.exit, e2e::exited_with(0));
  const std::string blank = home + std::string(100, ' ');
  const std::size_t frames = (run.output.size() - start.size() - restore.size()) / blank.size();
  EXPECT_GE(frames, 2u);
  std::string expected = start;
  for (std::size_t i = 0; i < frames; ++i) expected += blank;
  EXPECT_TRUE(e2e::same_bytes(expected + restore, run.output));
}

TEST(LifeProgram, ArgumentsChangeNothing) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"two", "words"}, {"\xff\xfe invalid UTF-8"}, {"", "-5", "+7"}};
  for (const auto& args : command_lines) {
    std::string shown;
    for (const std::string& arg : args) shown += " \"" + e2e::escaped(arg) + "\"";
    SCOPED_TRACE("arguments" + shown);
    expect_frames_then_one_restore(interrupted({10, 3}, args), {10, 3});
  }
}

// Frame 16 cannot begin before 15 periods have passed; slowness of the machine only adds to
// the time, so the bounds are wide on that side.
TEST(LifeProgram, DrawsAboutOneFrameEverySeventyMilliseconds) {
  const auto began = std::chrono::steady_clock::now();
  e2e::Child child = launch({80, 24});
  const auto frame_count = [](std::string_view output) {
    std::size_t count = 0;
    for (auto at = output.find(home); at != std::string_view::npos; at = output.find(home, at + 1))
      ++count;
    return count;
  };
  ASSERT_TRUE(child.wait_for_output(
      [&](std::string_view output) { return frame_count(output) >= 16; }, 10s));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  EXPECT_GE(elapsed.count(), 15.0 / 16.0) << "frames per second above 16";
  EXPECT_LE(elapsed.count(), 15.0 / 8.0) << "frames per second below 8";
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(10s), e2e::exited_with(0));
}

// A frame of 10 x 3 is far smaller than the output buffer, and goes out at its end all the
// same: the first one soon after the start, and, looked at between two frames, the output
// always ends at the end of a frame.
TEST(LifeProgram, EachFrameReachesTheTerminalWholeAtItsEnd) {
  constexpr e2e::WindowSize size{10, 3};
  std::vector<std::string> ends;  // the output at the end of each frame
  std::string stream = start;
  for (const std::string& frame : computed_frames(size, 20000)) ends.push_back(stream += frame);
  const auto began = std::chrono::steady_clock::now();
  e2e::Child child = launch(size);
  ASSERT_TRUE(child.wait_for_output_size(ends[0].size(), 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s * slowdown);
  std::size_t seen = 0;
  for (int sample = 0; sample < 8; ++sample) {
    SCOPED_TRACE("sample " + std::to_string(sample));
    ASSERT_TRUE(child.wait_for_output(
        [seen](std::string_view output) { return output.size() > seen; }, 10s));
    std::this_thread::sleep_for(20ms);  // the next frame is 70 ms after this one
    const std::string output = child.output();
    const auto whole = std::find_if(ends.begin(), ends.end(), [&](const std::string& end) {
      return end.size() == output.size();
    });
    ASSERT_NE(whole, ends.end()) << "a frame cut at byte " << output.size();
    EXPECT_TRUE(e2e::same_bytes(*whole, output));
    seen = output.size();
  }
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(10s), e2e::exited_with(0));
}

}  // namespace
