// Every program under faults from outside: a storm of interrupts, an interrupt during start-up,
// at full speed or behind a reader that has stopped, a standard output that goes away, fills
// up or is non-blocking, closed standard streams, memory the system refuses, too few file
// descriptors, a terminal of one cell, and failures with standard error on the terminal of
// standard output. Expected frames come from each program's step and renderer run here.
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

#include "cyclic/render.hpp"
#include "cyclic/step.hpp"
#include "grid/matrice.hpp"
#include "grid/screen.hpp"
#include "grid/sink.hpp"
#include "heat/render.hpp"
#include "heat/start.hpp"
#include "heat/step.hpp"
#include "life/render.hpp"
#include "life/step.hpp"
#include "seeded/start.hpp"
#include "testing/frames.hpp"
#include "testing/harness.hpp"
#include "testing/program_frames.hpp"
#include "testing/sinks.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Kind;
using Clock = std::chrono::steady_clock;

// Far longer than anything here takes: a slow machine must not fail these tests.
constexpr auto patience = 10s;
constexpr e2e::WindowSize terminal{80, 24};
// The largest frames, which take the longest to draw and to read.
constexpr e2e::WindowSize large{250, 70};

// A sanitized build runs several times slower; bounds on time grow with it.
#ifdef QUELMAR_SANITIZED
constexpr int slowdown = 5;
#else
constexpr int slowdown = 1;
#endif

const std::string start(grid::start_sequence);
const std::string restore(grid::restore_sequence);

using e2e::Frames;

struct Program {
  std::string name;  // of the test
  std::string binary;
  std::string diagnostic_name;
  std::vector<std::string> args;  // a start that owes nothing to chance
  e2e::ProgramFrames frames;
  std::string cell_size;  // as the diagnostic of a refused grid names it
  // How the program stops on a terminal of one cell (a regular expression); empty: it runs.
  std::string one_cell_stop;
};

std::ostream& operator<<(std::ostream& stream, const Program& program) {
  return stream << program.name;
}

const std::vector<Program>& programs() {
  static const std::vector<Program> table = {
      {"Brivasto", QUELMAR_BIN_brivasto, "brivasto", {"100"}, e2e::heat_frames, "8 bytes", ""},
      {"Cyclic",
       QUELMAR_BIN_quelmar_cyclic,
       "quelmar-cyclic",
       {"4"},
       e2e::cyclic_frames,
       "1 byte",
       ""},
      {"Seeded",
       QUELMAR_BIN_quelmar_seeded,
       "quelmar-seeded",
       {},
       e2e::seeded_frames,
       "1 byte",
       // The first write of the start pattern lands at (w, 3 h / 2) = (1, 1).
       "quelmar-seeded: cell \\(1, 1\\) lies past the 2 cells of the grid "
       "\\(automata/seeded/src/start\\.cpp:[0-9]+:[0-9]+\\)\n"},
      {"Life", QUELMAR_BIN_quelmar_life, "quelmar-life", {}, e2e::life_frames, "1 byte", ""},
  };
  return table;
}

// The frames of a program on a terminal of a size. The cyclic builds colour their glyphs with
// the basic colours on a terminal (no colour variable is set for the programs here) and not at
// all elsewhere.
std::unique_ptr<Frames> reference(const Program& program, e2e::WindowSize size, bool to_terminal) {
  return program.frames({size.columns, size.rows}, {to_terminal, false});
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

// What all threads of the process have written so far, from /proc/<pid>/io. A sanitizer's
// runtime may write bytes of its own, so only changes of it tell anything.
std::uint64_t bytes_written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);) {
    if (line.starts_with("wchar: ")) return std::stoull(line.substr(7));
  }
  return 0;
}

// Once its reader has stopped, the program writes until the terminal is full and then waits:
// returns once nothing more has come for 200 ms.
void wait_until_blocked(pid_t pid) {
  const auto deadline = Clock::now() + patience;
  std::uint64_t written = bytes_written(pid);
  for (int quiet = 0; quiet < 10 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    const std::uint64_t now = bytes_written(pid);
    quiet = now == written ? quiet + 1 : 0;
    written = now;
  }
}

// Once the program is stopped and its output read again: everything it wrote, when nothing
// more has come for 100 ms.
std::size_t settled_output_size(Child& child) {
  std::size_t size = child.output().size();
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(20ms);
    const std::size_t now = child.output().size();
    quiet = now == size ? quiet + 1 : 0;
    size = now;
  }
  return size;
}

// How many frames begin in output at or after byte from.
std::size_t frames_begun(std::string_view output, std::size_t from) {
  std::size_t count = 0;
  for (auto at = output.find("\x1b[1;1H", from); at != std::string_view::npos;
       at = output.find("\x1b[1;1H", at + 1))
    ++count;
  return count;
}

// The full-speed programs; their frames on a large terminal are the largest of all.
std::vector<const Program*> full_speed_programs() { return {&programs()[0], &programs()[1]}; }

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
  expect_whole_frames_then_restore(child.output(), *reference(program, terminal, true));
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
      expect_whole_frames_then_restore(child.output(), *reference(program, terminal, true));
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
  expect_whole_frames_then_restore(child.output(), *reference(program, terminal, true));
}

TEST_P(Faults, PipeReaderGoingAwayInMidFrameStopsWithinASecond) {
  const Program& program = GetParam();
  e2e::Options options = options_for(program);
  options.out = {Kind::Pipe};
  options.err = {Kind::Terminal, terminal};  // the size comes from standard error
  Child child = Child::start(program.binary, options);
  const std::size_t frame = reference(program, terminal, false)->next().size();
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
  EXPECT_TRUE(e2e::same_bytes(reference_stream(*reference(program, terminal, false), output.size()),
                              output));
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
  // Each frame of a few bytes goes out at its end.
  std::unique_ptr<Frames> frames = reference(program, one, true);
  std::string first = start;
  for (int frame = 0; frame < 3; ++frame) first += frames->next();
  ASSERT_TRUE(child.wait_for_output_size(first.size(), patience));
  EXPECT_TRUE(e2e::same_bytes(first, child.output().substr(0, first.size())));
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_EQ(child.error_output(), "");
  EXPECT_GT(child.output().size(), start.size() + restore.size());
  expect_whole_frames_then_restore(child.output(), *reference(program, one, true));
}

// The reader stops three times, long enough for the terminal to fill: a non-blocking
// standard output then refuses writes, and the program waits until it takes them again. The
// last interrupt comes while it waits.
TEST_P(Faults, NonBlockingOutputWaitsForAReaderThatStops) {
  const Program& program = GetParam();
  e2e::Options options = options_for(program, large);
  options.out.nonblocking = true;
  Child child = Child::start(program.binary, options);
  const std::size_t frame = reference(program, large, true)->next().size();
  std::size_t seen = start.size();
  for (int pause = 0; pause < 3; ++pause) {
    SCOPED_TRACE("pause " + std::to_string(pause));
    ASSERT_TRUE(child.wait_for_output_size(seen + frame, patience));
    child.pause_output();
    wait_until_blocked(child.pid());
    ASSERT_TRUE(child.running());
    seen = child.output().size();
    if (pause == 2) child.signal(SIGINT);
    child.resume_output();
  }
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_EQ(child.error_output(), "");
  expect_whole_frames_then_restore(child.output(), *reference(program, large, true));
}

// The interrupt pipe must not take the place of a closed standard stream: frames written into
// it would read as interrupts.
TEST_P(Faults, ClosedInputAndOutputStopWithBadFileDescriptor) {
  const Program& program = GetParam();
  e2e::Options options = options_for(program);
  options.in = {Kind::Closed};
  options.out = {Kind::Closed};
  options.err = {Kind::Terminal, terminal};  // the size comes from standard error
  Child child = Child::start(program.binary, options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
  EXPECT_THAT(child.error_output(),
              testing::MatchesRegex(program.diagnostic_name +
                                    ": cannot write a frame to standard output: Bad file "
                                    "descriptor \\(grid/src/screen\\.cpp:[0-9]+:[0-9]+\\)\n"));
}

// No terminal, and nowhere to write the diagnostic: the status tells.
TEST_P(Faults, AllStandardStreamsClosedStopWithStatus101) {
  const Program& program = GetParam();
  e2e::Options options = options_for(program);
  options.in = {Kind::Closed};
  options.out = {Kind::Closed};
  options.err = {Kind::Closed};
  Child child = Child::start(program.binary, options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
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

// Read at full speed, the largest frames take a few milliseconds each. Ctrl-C at any point of
// a frame ends the process at the end of that frame: few frames begin after the signal (one
// may be on its way to the reader, and the interrupt thread may wake late on a busy machine),
// and it ends far within the bound.
TEST(Faults, InterruptAtFullSpeedEndsAfterTheFrameInProgress) {
  constexpr std::size_t tries = 20;
  for (const Program* program : full_speed_programs()) {
    SCOPED_TRACE(program->name);
    const std::size_t frame = reference(*program, large, true)->next().size();
    for (std::size_t i = 0; i < tries; ++i) {
      SCOPED_TRACE("try " + std::to_string(i));
      Child child = Child::start(program->binary, options_for(*program, large));
      // A little further into the second frame on each try.
      const std::size_t into = start.size() + frame + frame * (2 * i + 1) / (2 * tries);
      ASSERT_TRUE(child.wait_for_output_size(into, patience));
      std::size_t read = 0;
      child.wait_for_output([&read](std::string_view output) { return (read = output.size()); },
                            0ms);
      const auto interrupted = Clock::now();
      child.signal(SIGINT);
      ASSERT_TRUE(poll_until([&] { return !child.running(); }));
      const auto took = Clock::now() - interrupted;
      EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
      EXPECT_EQ(child.error_output(), "");
      const std::string output = child.output();
      expect_whole_frames_then_restore(output, *reference(*program, large, true));
      EXPECT_LE(frames_begun(output, read), 5u);
      EXPECT_LT(took, 1s * slowdown);
    }
  }
}

// Behind a reader that has stopped, the program waits in the middle of a frame. Ctrl-C lets
// it finish that frame, and no other, once the reader goes on. Where it waited shows once the
// program is stopped and the terminal read empty.
TEST(Faults, InterruptBehindAStoppedReaderFinishesOnlyTheFrameInProgress) {
  for (const Program* program : full_speed_programs()) {
    SCOPED_TRACE(program->name);
    const std::size_t frame = reference(*program, large, true)->next().size();
    for (const std::size_t tenths : {0u, 15u, 29u}) {
      SCOPED_TRACE("stopped at " + std::to_string(tenths) + " tenths of a frame");
      Child child = Child::start(program->binary, options_for(*program, large));
      ASSERT_TRUE(child.wait_for_output_size(start.size() + frame * tenths / 10, patience));
      child.pause_output();
      wait_until_blocked(child.pid());
      child.signal(SIGINT);
      std::this_thread::sleep_for(100ms * slowdown);
      ASSERT_TRUE(child.running()) << "ended without finishing the frame in progress";
      child.signal(SIGSTOP);
      ASSERT_TRUE(poll_until([&] { return stopped(child.pid()); }));
      child.resume_output();
      const std::size_t written = settled_output_size(child);
      const auto resumed = Clock::now();
      child.signal(SIGCONT);
      EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
      EXPECT_LT(Clock::now() - resumed, 1s * slowdown);
      EXPECT_EQ(child.error_output(), "");
      // The frame in progress is the one that holds the first byte not yet written.
      const std::unique_ptr<Frames> frames = reference(*program, large, true);
      std::string expected = start;
      while (expected.size() <= written) expected += frames->next();
      EXPECT_TRUE(e2e::same_bytes(expected + restore, child.output()));
    }
  }
}

// Ctrl-C while the program waits in the middle of a frame whose step then stops it, with
// standard error on the same terminal: whichever ends the process, the terminal is given back
// once, and a diagnostic comes only with status 101, after the restore sequence.
TEST(Faults, InterruptBeforeAFailingStepEndsOnce) {
  const std::string frame = [] {
    e2e::StringSink sink;
    EXPECT_TRUE(cyclic::fmt(grid::Matrice<std::uint8_t>(large.columns, large.rows, 0, 0), sink,
                            {true, false}));
    return sink.text;
  }();
  const std::string screen = start + frame + restore;
  for (int attempt = 0; attempt < 40; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    e2e::Options options = options_for(programs()[1], large);
    options.args = {"0"};
    options.err = {Kind::SameAsOutput};
    Child child = Child::start(QUELMAR_BIN_quelmar_cyclic, options);
    // The terminal holds far less than the first frame.
    ASSERT_TRUE(child.wait_for_output_size(start.size(), patience));
    child.pause_output();
    child.signal(SIGINT);
    std::this_thread::sleep_for(50ms * slowdown);
    child.resume_output();
    const e2e::Exit exit = child.wait(patience);
    const std::string output = child.output();
    if (exit == e2e::exited_with(0)) {
      EXPECT_TRUE(e2e::same_bytes(screen, output));
      continue;
    }
    EXPECT_EQ(exit, e2e::exited_with(101));
    ASSERT_GE(output.size(), screen.size());
    EXPECT_TRUE(e2e::same_bytes(screen, output.substr(0, screen.size())));
    EXPECT_THAT(output.substr(screen.size()),
                testing::MatchesRegex(
                    "quelmar-cyclic: .* \\(automata/cyclic/src/step\\.cpp:[0-9]+:[0-9]+\\)\n"));
  }
}

// Standard error on the terminal of standard output, as in a real terminal: the terminal is
// given back before the diagnostic, so that it shows on the normal screen.
struct Failure {
  std::string name;
  std::string binary;
  std::vector<std::string> args;
  e2e::WindowSize size;
  std::string frames;      // what reaches the terminal between the start and restore sequences
  std::string diagnostic;  // a regular expression
  std::optional<rlim_t> open_files_limit{};
  std::optional<rlim_t> address_space_limit{};
};

std::ostream& operator<<(std::ostream& stream, const Failure& failure) {
  return stream << failure.name;
}

std::vector<Failure> failures() {
  const std::string u64_max = "18446744073709551615";
  const std::string brivasto = QUELMAR_BIN_brivasto;
  const std::string cyclic = QUELMAR_BIN_quelmar_cyclic;
  // Drawn only: the step of these grids stops the program.
  const auto first_frame = [](const auto& grid, auto draw) {
    e2e::StringSink sink;
    EXPECT_TRUE(draw(grid, sink));
    return sink.text;
  };
  return {
      {"BadArgument",
       brivasto,
       {"abc"},
       terminal,
       "",
       "brivasto: .*invalid digit.* \\(heat/src/start\\.cpp:[0-9]+:[0-9]+\\)\n"},
      {"EmptyRandomRange",
       cyclic,
       {"0", "x"},
       terminal,
       "",
       "quelmar-cyclic: .*empty range.* \\(grid/src/[a-z]+\\.cpp:[0-9]+:[0-9]+\\)\n"},
      {"TooSmallForThePattern",
       QUELMAR_BIN_quelmar_seeded,
       {},
       {1, 1},
       "",
       programs()[2].one_cell_stop},
      {"NoDescriptorsForTheInterruptPipe",
       cyclic,
       {"4"},
       terminal,
       "",
       "quelmar-cyclic: T\u2019Con: Too many open files "
       "\\(grid/src/screen\\.cpp:[0-9]+:[0-9]+\\)\n",
       4},
      {"RefusedGrid",
       QUELMAR_BIN_quelmar_life,
       {},
       {65535, 65535},
       "",
       "quelmar-life: cannot allocate 8589672450 cells of 1 byte \\(grid/[^ ]+:[0-9]+:[0-9]+\\)\n",
       {},
       rlim_t{1} << 30},
      {"NoStatesAfterTheFirstFrame",
       cyclic,
       {"0"},
       terminal,
       first_frame(grid::Matrice<std::uint8_t>(terminal.columns, terminal.rows, 0, 0),
                   e2e::rainbow({true, false})),
       "quelmar-cyclic: .* \\(automata/cyclic/src/step\\.cpp:[0-9]+:[0-9]+\\)\n"},
      {"OverflowAfterTheFirstFrame",
       brivasto,
       {u64_max},
       terminal,
       first_frame(grid::Matrice<std::uint64_t>(terminal.columns, terminal.rows,
                                                std::stoull(u64_max) >> 1, std::stoull(u64_max)),
                   heat::fmt),
       "brivasto: arithmetic overflow in " + u64_max + " \\+ " + u64_max +
           " \\(heat/src/step\\.cpp:[0-9]+:[0-9]+\\)\n"},
  };
}

class FailureOnOneTerminal : public testing::TestWithParam<Failure> {};

TEST_P(FailureOnOneTerminal, GivesTheTerminalBackBeforeTheDiagnostic) {
  const Failure& failure = GetParam();
#ifdef QUELMAR_SANITIZED
  if (failure.open_files_limit || failure.address_space_limit)
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors and address space of its own";
#endif
  e2e::Options options;
  options.args = failure.args;
  options.out = {Kind::Terminal, failure.size};
  options.err = {Kind::SameAsOutput};
  options.controlling_terminal = false;
  options.open_files_limit = failure.open_files_limit;
  options.address_space_limit = failure.address_space_limit;
  Child child = Child::start(failure.binary, options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(101));
  const std::string output = child.output();
  const std::string screen = start + failure.frames + restore;
  ASSERT_GE(output.size(), screen.size()) << e2e::escaped(output);
  EXPECT_TRUE(e2e::same_bytes(screen, output.substr(0, screen.size())));
  EXPECT_THAT(output.substr(screen.size()), testing::MatchesRegex(failure.diagnostic));
  EXPECT_EQ(child.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, FailureOnOneTerminal, testing::ValuesIn(failures()),
                         [](const testing::TestParamInfo<Failure>& row) { return row.param.name; });

}  // namespace
