// Every program under faults from outside: a storm of interrupts, an interrupt during start-up,
// a standard output that goes away or fills up, memory the system refuses, too few file
// descriptors and a terminal of one cell. Expected frames come from each program's step and
// renderer run here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cyclic/rainbow.hpp"
#include "cyclic/step.hpp"
#include "grid/matrice.hpp"
#include "grid/screen.hpp"
#include "grid/sink.hpp"
#include "heat/heat.hpp"
#include "life/renderer.hpp"
#include "life/step.hpp"
#include "seeded/pattern.hpp"
#include "testing/frames.hpp"
#include "testing/harness.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Kind;
using Clock = std::chrono::steady_clock;

// Far longer than anything here takes: a slow machine must not fail these tests.
constexpr auto patience = 10s;
constexpr e2e::WindowSize terminal{80, 24};

const std::string start(grid::start_sequence);
const std::string restore(grid::restore_sequence);

using e2e::Frames;
using e2e::frames_of;

// The cyclic builds colour their glyphs with the basic colours on a terminal (no colour
// variable is set for the programs here) and not at all elsewhere.
auto rainbow(bool to_terminal) {
  const cyclic::Colours colours{to_terminal, false};
  return [colours](const grid::Matrice<std::uint8_t>& a, grid::Sink& sink) {
    return cyclic::fmt(a, sink, colours);
  };
}

std::unique_ptr<Frames> heat_frames(e2e::WindowSize size, bool) {
  return frames_of(grid::Matrice<std::uint64_t>(size.columns, size.rows, 50, 100), heat::fmt,
                   heat::tempsp1);
}

std::unique_ptr<Frames> cyclic_frames(e2e::WindowSize size, bool to_terminal) {
  return frames_of(grid::Matrice<std::uint8_t>(size.columns, size.rows, 0, 4), rainbow(to_terminal),
                   cyclic::tempsp1);
}

std::unique_ptr<Frames> seeded_frames(e2e::WindowSize size, bool to_terminal) {
  return frames_of(seeded::start_grid({size.columns, size.rows}), rainbow(to_terminal),
                   cyclic::tempsp1);
}

std::unique_ptr<Frames> life_frames(e2e::WindowSize size, bool) {
  return frames_of(grid::Matrice<bool>(size.columns, size.rows, false), life::fmt, life::tempsp1);
}

struct Program {
  std::string name;  // of the test
  std::string binary;
  std::string diagnostic_name;
  std::vector<std::string> args;  // a start that owes nothing to chance
  std::unique_ptr<Frames> (*frames)(e2e::WindowSize size, bool to_terminal);
  std::string cell_size;  // as the diagnostic of a refused grid names it
  // How the program stops on a terminal of one cell (a regular expression); empty: it runs.
  std::string one_cell_stop;
};

std::ostream& operator<<(std::ostream& stream, const Program& program) {
  return stream << program.name;
}

const std::vector<Program>& programs() {
  static const std::vector<Program> table = {
      {"Brivasto", QUELMAR_BIN_brivasto, "brivasto", {"100"}, heat_frames, "8 bytes", ""},
      {"Cyclic", QUELMAR_BIN_quelmar_cyclic, "quelmar-cyclic", {"4"}, cyclic_frames, "1 byte", ""},
      {"Seeded",
       QUELMAR_BIN_quelmar_seeded,
       "quelmar-seeded",
       {},
       seeded_frames,
       "1 byte",
       // The first write of the start pattern lands at (w, 3 h / 2) = (1, 1).
       "quelmar-seeded: cell \\(1, 1\\) lies past the 2 cells of the grid "
       "\\(automata/seeded/src/pattern\\.cpp:[0-9]+:[0-9]+\\)\n"},
      {"Life", QUELMAR_BIN_quelmar_life, "quelmar-life", {}, life_frames, "1 byte", ""},
  };
  return table;
}

e2e::Options options_for(const Program& program, e2e::WindowSize size = terminal) {
  e2e::Options options;
  options.args = program.args;
  options.out = {Kind::Terminal, size};
  options.controlling_terminal = false;  // signals come from the test, not from the terminal
  // Under a sanitizer, its settings reach the programs too, so that a finding ends them.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) options.env.emplace_back(name, value);
  }
  return options;
}

// The start sequence, then frames, cut to size bytes.
std::string reference_stream(Frames& frames, std::size_t size) {
  std::string expected = start;
  while (expected.size() < size) expected += frames.next();
  return expected.substr(0, size);
}

// The start sequence, whole frames from the first on, and one restore sequence at the end.
void expect_whole_frames_then_restore(const std::string& output, Frames& frames) {
  std::string expected = start;
  while (expected.size() + restore.size() < output.size()) expected += frames.next();
  EXPECT_TRUE(e2e::same_bytes(expected + restore, output));
}

// The value of a line "name:\t..." of /proc/<pid>/status; empty once the process is gone.
std::string status_line(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return line.substr(name.size() + 2);
  }
  return {};
}

bool catches_sigint(pid_t pid) {
  const std::string caught = status_line(pid, "SigCgt");
  return !caught.empty() && (std::stoull(caught, nullptr, 16) >> (SIGINT - 1) & 1) != 0;
}

bool stopped(pid_t pid) { return status_line(pid, "State").starts_with("T"); }

bool poll_until(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + patience;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

class Faults : public testing::TestWithParam<Program> {};

TEST_P(Faults, StormOfInterruptsEndsOnceAfterWholeFrames) {
  const Program& program = GetParam();
  Child child = Child::start(program.binary, options_for(program));
  // Past the first write of the buffer: the frame loop runs.
  ASSERT_TRUE(child.wait_for_output_size(2 * grid::stream_buffer_size, patience));
  for (int i = 0; i < 100; ++i) child.signal(SIGINT);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_EQ(child.error_output(), "");
  expect_whole_frames_then_restore(child.output(), *program.frames(terminal, true));
}

// The signal meets the default disposition: the process ends by it while the start sequence
// is still in its buffer, so the terminal gets nothing.
TEST_P(Faults, InterruptBeforeTheRoutineIsInPlaceLeavesTheTerminalAlone) {
  const Program& program = GetParam();
  for (int attempt = 0; attempt < 20; ++attempt) {
    Child child = Child::start(program.binary, options_for(program));
    child.signal(SIGSTOP);
    ASSERT_TRUE(poll_until([&] { return stopped(child.pid()); }));
    if (catches_sigint(child.pid())) {  // stopped too late: it must end cleanly all the same
      child.signal(SIGINT);
      child.signal(SIGCONT);
      EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
      expect_whole_frames_then_restore(child.output(), *program.frames(terminal, true));
      continue;
    }
    // Pending while the process is stopped, the signal is taken before the process runs on.
    child.signal(SIGINT);
    child.signal(SIGCONT);
    EXPECT_EQ(child.wait(patience), e2e::killed_by(SIGINT));
    EXPECT_EQ(child.output(), "");
    EXPECT_EQ(child.error_output(), "");
    return;
  }
  GTEST_SKIP() << "the interrupt routine was in place before the program could be stopped";
}

// The program's own start-up or its first frame is under way when the routine runs.
TEST_P(Faults, InterruptRightAfterTheRoutineIsInPlaceEndsCleanly) {
  const Program& program = GetParam();
  Child child = Child::start(program.binary, options_for(program));
  ASSERT_TRUE(poll_until([&] { return catches_sigint(child.pid()) || !child.running(); }));
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_EQ(child.error_output(), "");
  expect_whole_frames_then_restore(child.output(), *program.frames(terminal, true));
}

TEST_P(Faults, PipeReaderGoingAwayInMidFrameStopsWithinASecond) {
  const Program& program = GetParam();
  e2e::Options options = options_for(program);
  options.out = {Kind::Pipe};
  options.err = {Kind::Terminal, terminal};  // the size comes from standard error
  Child child = Child::start(program.binary, options);
  const std::size_t frame = program.frames(terminal, false)->next().size();
  ASSERT_TRUE(child.wait_for_output_size(start.size() + frame + frame / 2, patience));
  child.close_output_reader();
  const auto closed = Clock::now();
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
  EXPECT_LT(Clock::now() - closed, 1s);
  EXPECT_THAT(child.error_output(),
              testing::MatchesRegex(program.diagnostic_name +
                                    ": cannot write a frame to standard output: Broken pipe "
                                    "\\(grid/src/screen\\.cpp:[0-9]+:[0-9]+\\)\n"));
  const std::string output = child.output();
  EXPECT_TRUE(
      e2e::same_bytes(reference_stream(*program.frames(terminal, false), output.size()), output));
}

TEST_P(Faults, FullDeviceStops) {
  const Program& program = GetParam();
  e2e::Options options = options_for(program);
  options.out = {Kind::DevFull};
  options.err = {Kind::Terminal, terminal};
  Child child = Child::start(program.binary, options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
  EXPECT_THAT(child.error_output(),
              testing::MatchesRegex(program.diagnostic_name +
                                    ": cannot write a frame to standard output: No space left on "
                                    "device \\(grid/src/screen\\.cpp:[0-9]+:[0-9]+\\)\n"));
}

// 65535 columns by 2 * 65535 cell rows: far more than the address space allows.
TEST_P(Faults, RefusedGridStopsWithADiagnostic) {
#ifdef QUELMAR_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves address space of its own";
#endif
  const Program& program = GetParam();
  e2e::Options options = options_for(program, {65535, 65535});
  options.address_space_limit = rlim_t{1} << 30;
  Child child = Child::start(program.binary, options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));  // no abort, no core
  EXPECT_THAT(
      child.error_output(),
      testing::MatchesRegex(program.diagnostic_name + ": cannot allocate 8589672450 cells of " +
                            program.cell_size + " \\(grid/[^ ]+:[0-9]+:[0-9]+\\)\n"));
  EXPECT_TRUE(e2e::same_bytes(start + restore, child.output()));
}

TEST_P(Faults, TooFewDescriptorsForTheInterruptPipeStopsWithTCon) {
#ifdef QUELMAR_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
#endif
  const Program& program = GetParam();
  e2e::Options options = options_for(program);
  // 0, 1 and 2 are open; the loader needs one more for a moment, the pipe two.
  options.open_files_limit = 4;
  Child child = Child::start(program.binary, options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
  EXPECT_THAT(child.error_output(),
              testing::MatchesRegex(program.diagnostic_name +
                                    ": T\u2019Con: Too many open files "
                                    "\\(grid/src/screen\\.cpp:[0-9]+:[0-9]+\\)\n"));
  EXPECT_TRUE(e2e::same_bytes(start + restore, child.output()));
}

TEST_P(Faults, TerminalOfOneCell) {
  const Program& program = GetParam();
  constexpr e2e::WindowSize one{1, 1};
  Child child = Child::start(program.binary, options_for(program, one));
  if (!program.one_cell_stop.empty()) {
    EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
    EXPECT_THAT(child.error_output(), testing::MatchesRegex(program.one_cell_stop));
    EXPECT_TRUE(e2e::same_bytes(start + restore, child.output()));
    return;
  }
  ASSERT_TRUE(poll_until([&] { return catches_sigint(child.pid()); }));
  // Frames of a few bytes every 70 ms stay in the buffer for seconds: then this only bounds
  // the wait.
  child.wait_for_output_size(2 * grid::stream_buffer_size, 1s);
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_EQ(child.error_output(), "");
  EXPECT_GT(child.output().size(), start.size() + restore.size());
  expect_whole_frames_then_restore(child.output(), *program.frames(one, true));
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, Faults, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<Program>& row) { return row.param.name; });

// A random start on a large terminal takes a while to fill: the interrupt comes in the middle
// of it, and the restore sequence follows the start sequence at once.
TEST(Faults, InterruptDuringALongRandomFill) {
  const Program& brivasto = programs()[0];
  const Program& cyclic = programs()[1];
  for (const auto& [program, args] : {std::pair{&brivasto, std::vector<std::string>{"100", "x"}},
                                      std::pair{&cyclic, std::vector<std::string>{"4", "x"}}}) {
    SCOPED_TRACE(program->name);
    e2e::Options options = options_for(*program, {3000, 1000});
    options.args = args;
    Child child = Child::start(program->binary, options);
    ASSERT_TRUE(poll_until([&] { return catches_sigint(child.pid()) || !child.running(); }));
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
    EXPECT_EQ(child.error_output(), "");
    const std::string output = child.output();
    if (output == start + restore) continue;
    // A machine slow to deliver the signal: the fill was over and frames began.
    EXPECT_TRUE(output.starts_with(start + "\x1b[1;1H")) << e2e::escaped(output.substr(0, 64));
    EXPECT_EQ(output.find(restore), output.size() - restore.size());
  }
}

}  // namespace
