// Every program with its memory refused at each of its allocations in turn, through the
// refuse_alloc library loaded with LD_PRELOAD: whichever request the system refuses, the program
// stops with status 101, a one-line diagnostic and the terminal given back, or goes on and ends
// cleanly on Ctrl-C; it never aborts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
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

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Frames;
using e2e::Kind;
using e2e::WindowSize;

constexpr auto patience = 10s;

const std::string start(grid::start_sequence);
const std::string restore(grid::restore_sequence);
constexpr std::string_view home = "\x1b[1;1H";  // begins every frame, and nothing else

struct Program {
  std::string name;  // of the test
  std::string binary;
  std::string diagnostic_name;
  std::vector<std::string> args;
  std::size_t cell_size;
  // The frames drawn on a terminal of a size; null for a random start.
  e2e::ProgramFrames frames;
};

std::ostream& operator<<(std::ostream& stream, const Program& program) {
  return stream << program.name;
}

const std::vector<Program>& programs() {
  static const std::vector<Program> table = {
      {"Brivasto100", QUELMAR_BIN_brivasto, "brivasto", {"100"}, 8, e2e::heat_frames},
      {"BrivastoRandom", QUELMAR_BIN_brivasto, "brivasto", {"1000000", "x"}, 8, nullptr},
      {"CyclicRandom", QUELMAR_BIN_quelmar_cyclic, "quelmar-cyclic", {"4", "x"}, 1, nullptr},
      {"Seeded", QUELMAR_BIN_quelmar_seeded, "quelmar-seeded", {}, 1, e2e::seeded_frames},
      {"Life", QUELMAR_BIN_quelmar_life, "quelmar-life", {}, 1, e2e::life_frames},
  };
  return table;
}

// A usual terminal, a large one, one wide and low and one narrow and tall, of odd sizes.
constexpr WindowSize sizes[] = {{80, 24}, {250, 70}, {2001, 3}, {3, 201}};

// One line of the library's log: a request of size bytes, made once the program had written
// `written` bytes to standard output.
struct Request {
  std::uint64_t ordinal;
  std::uint64_t size;
  std::uint64_t written;
  bool refused;
};

// A file for the log, removed at the end.
class LogFile {
 public:
  LogFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/refuse-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd >= 0) ::close(fd);
  }
  ~LogFile() { ::unlink(path_.c_str()); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::string& path() const { return path_; }

  std::vector<Request> requests() const {
    std::vector<Request> result;
    std::ifstream log(path_);
    for (Request r{}; log >> r.ordinal >> r.size >> r.written >> r.refused;) result.push_back(r);
    return result;
  }

 private:
  std::string path_;
};

std::size_t homes_in(std::string_view output) {
  std::size_t count = 0;
  for (auto at = output.find(home); at != std::string_view::npos; at = output.find(home, at + 1))
    ++count;
  return count;
}

struct Outcome {
  e2e::Exit exit;
  std::string output;
  std::string error;
  std::vector<Request> requests;
};

// Runs the program with its requests from the refuse_at-th on refused (none when 0), every
// request counted whatever its size: the small ones (a diagnostic's text, the C library's
// record of a thread's destructors) have to take the failure path as well. Interrupts it once
// it has drawn a few frames unless it stopped before.
Outcome run(const Program& program, WindowSize size, std::uint64_t refuse_at) {
  LogFile log;
  e2e::Options options;
  options.args = program.args;
  options.out = {Kind::Terminal, size};
  options.controlling_terminal = false;
  options.env = {{"LD_PRELOAD", QUELMAR_REFUSE_ALLOC},
                 {"REFUSE_ALLOC_SIZE", "1"},
                 {"REFUSE_ALLOC_AT", std::to_string(refuse_at)},
                 {"REFUSE_ALLOC_LOG", log.path()}};
  Child child = Child::start(program.binary, options);
  child.wait_for_output([](std::string_view output) { return homes_in(output) >= 5; }, patience);
  if (child.running()) child.signal(SIGINT);
  Outcome result;
  result.exit = child.wait(patience);
  result.output = child.output();
  result.error = child.error_output();
  result.requests = log.requests();
  return result;
}

// The requests made up to the end of the third frame's output: until the fourth frame began.
std::uint64_t requests_in_three_frames(const Outcome& counted) {
  std::size_t end = 0;
  for (int frame = 0; frame < 4; ++frame) end = counted.output.find(home, end + 1);
  std::uint64_t count = 0;
  for (const Request& r : counted.requests) {
    if (r.written <= end) count = std::max(count, r.ordinal);
  }
  return count;
}

// The start sequence, bytes of the frames as the reference draws them, and the restore sequence.
void expect_frames_then_restore(const std::string& output, const Program& program, WindowSize size,
                                bool whole_frames) {
  ASSERT_TRUE(output.starts_with(start + std::string(home)) || output == start + restore)
      << e2e::escaped(output.substr(0, 64));
  ASSERT_TRUE(output.ends_with(restore))
      << e2e::escaped(output.substr(output.size() - std::min<std::size_t>(output.size(), 64)));
  EXPECT_EQ(output.find(restore), output.size() - restore.size());
  if (program.frames == nullptr) return;
  const std::unique_ptr<Frames> frames = program.frames({size.columns, size.rows}, {true, false});
  const std::size_t drawn = output.size() - restore.size();
  std::string expected = start;
  while (expected.size() < drawn) expected += frames->next();
  if (!whole_frames) expected.resize(drawn);
  EXPECT_TRUE(e2e::same_bytes(expected + restore, output));
}

// The count and size of the cells that a diagnostic "cannot allocate N cells of S bytes" names.
std::optional<std::pair<std::uint64_t, std::uint64_t>> refused_cells(const Program& program,
                                                                     const std::string& error) {
  const std::regex diagnostic(program.diagnostic_name +
                              ": cannot allocate ([0-9]+) cells of ([0-9]+) bytes? "
                              "\\(grid/[^ ]+:[0-9]+:[0-9]+\\)\n");
  std::smatch match;
  if (!std::regex_match(error, match, diagnostic)) return std::nullopt;
  return std::pair(std::stoull(match[1]), std::stoull(match[2]));
}

using Case = std::tuple<Program, WindowSize>;

class RefusedMemory : public testing::TestWithParam<Case> {};

TEST_P(RefusedMemory, EveryRequestOfTheFirstFramesStopsTheProgramCleanly) {
  const auto& [program, size] = GetParam();
  const Outcome counted = run(program, size, 0);
  ASSERT_EQ(counted.exit, e2e::exited_with(0)) << counted.error;
  ASSERT_GE(homes_in(counted.output), 5u);
  expect_frames_then_restore(counted.output, program, size, true);
  const std::uint64_t count = requests_in_three_frames(counted);
  ASSERT_GT(count, 0u);
  // The grid's cells are the first request of their size.
  const std::uint64_t cells = std::uint64_t{size.columns} * 2 * size.rows;
  std::uint64_t grid_request = 0;
  for (const Request& r : counted.requests) {
    if (r.size == cells * program.cell_size) {
      grid_request = r.ordinal;
      break;
    }
  }
  ASSERT_NE(grid_request, 0u);

  for (std::uint64_t n = 1; n <= count; ++n) {
    const Outcome refused = run(program, size, n);
    std::uint64_t bytes = 0;
    for (const Request& r : refused.requests) {
      if (r.ordinal == n) bytes = r.size;
    }
    SCOPED_TRACE("refusing request " + std::to_string(n) + " of " + std::to_string(count) +
                 ", of " + std::to_string(bytes) + " bytes, and every later one");
    // Never an abort ("terminate called after throwing...") nor any other signal.
    if (refused.exit != e2e::exited_with(0) && refused.exit != e2e::exited_with(101)) {
      ADD_FAILURE() << refused.exit << "\n" << refused.error;
      continue;
    }
    if (refused.exit.code == 0) {
      EXPECT_EQ(refused.error, "");
    } else if (n == grid_request) {
      EXPECT_EQ(refused_cells(program, refused.error), std::pair(cells, program.cell_size))
          << refused.error;
    } else if (const auto other = refused_cells(program, refused.error)) {
      // Some other array of cells, such as a step's copy of rows.
      EXPECT_EQ(other->first * other->second, bytes) << refused.error;
    } else {
      EXPECT_THAT(refused.error,
                  testing::MatchesRegex(program.diagnostic_name +
                                        ": cannot allocate memory \\([^ ]+:[0-9]+:[0-9]+\\)\n"));
    }
    expect_frames_then_restore(refused.output, program, size, refused.exit.code == 0);
  }
}

std::string case_name(const testing::TestParamInfo<Case>& row) {
  const WindowSize size = std::get<1>(row.param);
  return std::get<0>(row.param).name + "_" + std::to_string(size.columns) + "x" +
         std::to_string(size.rows);
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, RefusedMemory,
                         testing::Combine(testing::ValuesIn(programs()), testing::ValuesIn(sizes)),
                         case_name);

}  // namespace
