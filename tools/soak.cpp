// Runs the programs for a long time, all at once, each on a 250 x 70 pseudo-terminal whose
// reader is slow and bursty. Checks that every byte is the stream that the program's own step
// and renderer give when run here, that the program's memory stays flat, and that Ctrl-C,
// typed into the terminal, still ends it with whole frames and one restore sequence.
//
//   quelmar-soak [--minutes N] [PROGRAM...]     (default: 10 minutes, every program)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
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
#include "testing/program_frames.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t columns = 250;
constexpr std::uint16_t rows = 70;
const std::string restore(grid::restore_sequence);

using e2e::Frames;

struct Program {
  std::string name;
  std::string binary;
  std::vector<std::string> args;  // a start that owes nothing to chance
  e2e::ProgramFrames frames;
};

const std::vector<Program> programs = {
    {"brivasto", QUELMAR_BIN_brivasto, {"100"}, e2e::heat_frames},
    {"quelmar-cyclic", QUELMAR_BIN_quelmar_cyclic, {"4"}, e2e::cyclic_frames},
    {"quelmar-seeded", QUELMAR_BIN_quelmar_seeded, {}, e2e::seeded_frames},
    {"quelmar-life", QUELMAR_BIN_quelmar_life, {}, e2e::life_frames},
};

// The programs run with COLORTERM=truecolor and nothing else that picks colours.
std::unique_ptr<Frames> reference(const Program& program) {
  return program.frames({columns, rows}, {true, true});
}

// Follows the stream: the start sequence, then frame after frame. At the first byte that
// differs it keeps what followed the last whole frame, which after Ctrl-C must be exactly
// the restore sequence.
class Checker {
 public:
  explicit Checker(std::unique_ptr<Frames> frames)
      : frames_(std::move(frames)), expected_(grid::start_sequence) {}

  void feed(std::string_view bytes) {
    while (!bytes.empty() && !diverged_) {
      if (offset_ == expected_.size()) next_frame();
      const std::size_t n = std::min(bytes.size(), expected_.size() - offset_);
      const auto [want, got] =
          std::mismatch(expected_.begin() + static_cast<long>(offset_),
                        expected_.begin() + static_cast<long>(offset_ + n), bytes.begin());
      const auto same = static_cast<std::size_t>(got - bytes.begin());
      if (same < n) {
        diverged_ = true;
        difference_at_ = offset_ + same;
        tail_ = expected_.substr(0, offset_);
        break;
      }
      offset_ += n;
      bytes.remove_prefix(n);
    }
    const std::size_t room = tail_.size() < keep ? keep - tail_.size() : 0;
    if (diverged_) tail_.append(bytes.substr(0, std::min(bytes.size(), room)));
  }

  std::uint64_t frames() const { return frames_done_; }
  bool diverged() const { return diverged_; }
  const std::string& tail() const { return tail_; }
  // Where the stream left the reference: the frame and the byte in it.
  std::string where() const {
    return "frame " + std::to_string(frames_done_) + ", byte " + std::to_string(difference_at_);
  }

 private:
  static constexpr std::size_t keep = 4096;

  void next_frame() {
    if (started_) ++frames_done_;
    started_ = true;
    expected_ = frames_->next();
    offset_ = 0;
  }

  std::unique_ptr<Frames> frames_;
  std::string expected_;
  std::size_t offset_ = 0;
  bool started_ = false;
  std::uint64_t frames_done_ = 0;
  bool diverged_ = false;
  std::size_t difference_at_ = 0;
  std::string tail_;
};

struct Memory {
  long rss_kb = -1;
  long hwm_kb = -1;
};

Memory memory_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) memory.rss_kb = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) memory.hwm_kb = std::atol(line.c_str() + 6);
  }
  return memory;
}

struct Running {
  pid_t pid = -1;
  int terminal = -1;  // the pseudo-terminal's master
  int errors = -1;    // an unlinked file that holds the program's standard error
};

// Raw but for the signal keys, so that Ctrl-C typed into the terminal is SIGINT; NOFLSH so
// that the signal does not throw away output still queued in the terminal.
void make_terminal(int& master, int& slave) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  termios settings{};
  ::tcgetattr(slave, &settings);
  ::cfmakeraw(&settings);
  settings.c_lflag |= ISIG | NOFLSH;
  settings.c_cc[VINTR] = 3;
  ::tcsetattr(slave, TCSANOW, &settings);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
}

Running launch(const Program& program) {
  Running running;
  int slave = -1;
  make_terminal(running.terminal, slave);
  char path[] = "/tmp/quelmar-soak-XXXXXX";
  running.errors = ::mkostemp(path, O_CLOEXEC);
  ::unlink(path);
  std::vector<std::string> words = {program.binary};
  words.insert(words.end(), program.args.begin(), program.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string colorterm = "COLORTERM=truecolor";
  char* envp[] = {colorterm.data(), nullptr};
  running.pid = ::fork();
  if (running.pid == 0) {
    // The terminal's session leader, as a shell would start it in the foreground.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(running.errors, 2);
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(slave);
  return running;
}

struct Figures {
  std::string name;
  Memory first, warm, end, peak;  // peak: the largest VmRSS seen after warming up
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::string difference;  // empty when the stream was the reference stream throughout
  std::string ending;      // empty for a clean end
};

// The reader: bursts of reads of random sizes, then pauses, now and then a long one.
class SlowReader {
 public:
  SlowReader(int fd, unsigned seed) : fd_(fd), random_(seed) {}

  // Reads one burst into checker; false once the terminal has no writer left.
  bool burst(Checker& checker, std::uint64_t& bytes) {
    std::size_t budget = pick(1024, 256 * 1024);
    char buffer[16384];
    while (budget > 0) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) == 0) return true;
      const std::size_t want = std::min(budget, pick(1, sizeof buffer));
      const ssize_t got = ::read(fd_, buffer, want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // EIO: the program and its terminal are gone
      checker.feed({buffer, static_cast<std::size_t>(got)});
      bytes += static_cast<std::uint64_t>(got);
      budget -= std::min(budget, static_cast<std::size_t>(got));
    }
    return true;
  }

  void pause() {
    const std::size_t kind = pick(0, 99);
    const std::size_t ms = kind < 70 ? pick(0, 30) : kind < 95 ? pick(30, 200) : pick(500, 1500);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

 private:
  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }

  int fd_;
  std::mt19937 random_;
};

std::mutex printing;

void report(const std::string& line) {
  std::lock_guard hold(printing);
  std::cout << line << std::endl;
}

std::string read_errors(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + ::sigabbrev_np(WTERMSIG(status));
  return "unknown end";
}

// Ctrl-C, then the same slow reading until the program is gone; what ended the stream must be
// the restore sequence after whole frames, and the process must exit with status 0.
void end_with_ctrl_c(Running& running, Checker& checker, SlowReader& reader, Figures& figures) {
  const char ctrl_c = 3;
  if (::write(running.terminal, &ctrl_c, 1) != 1) figures.ending = "cannot type Ctrl-C";
  const auto deadline = Clock::now() + 60s;
  while (reader.burst(checker, figures.bytes) && Clock::now() < deadline) reader.pause();
  int status = 0;
  if (Clock::now() >= deadline) {
    ::kill(running.pid, SIGKILL);
    figures.ending = "still running a minute after Ctrl-C; ";
  }
  ::waitpid(running.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) figures.ending += describe_status(status);
  if (!checker.diverged() || checker.tail() != restore) {
    figures.ending += (figures.ending.empty() ? "" : "; ") +
                      std::string("the stream did not end ") +
                      "with whole frames and one restore sequence";
  }
  const std::string errors = read_errors(running.errors);
  if (!errors.empty()) figures.ending += "; standard error: " + errors;
  figures.frames = checker.frames();
}

Figures soak(const Program& program, std::chrono::milliseconds length, unsigned seed) {
  Figures figures{program.name, {}, {}, {}, {}, 0, 0, {}, {}};
  Checker checker(reference(program));
  Running running = launch(program);
  SlowReader reader(running.terminal, seed);
  const auto began = Clock::now();
  const auto warm_at = began + std::min<std::chrono::milliseconds>(30s, length / 10);
  auto next_report = began + 1min;
  bool warm = false;
  while (Clock::now() - began < length && reader.burst(checker, figures.bytes)) {
    const Memory now = memory_of(running.pid);
    if (figures.first.rss_kb < 0 && checker.frames() > 0) figures.first = now;
    if (!warm && Clock::now() >= warm_at) {
      figures.warm = now;
      warm = true;
    }
    if (warm && now.rss_kb > figures.peak.rss_kb) figures.peak = now;
    if (checker.diverged() && figures.difference.empty())
      figures.difference = "differs from the reference at " + checker.where();
    if (Clock::now() >= next_report) {
      report(program.name + ": " + std::to_string(checker.frames()) + " frames, VmRSS " +
             std::to_string(now.rss_kb) + " kB");
      next_report += 1min;
    }
    reader.pause();
  }
  figures.end = memory_of(running.pid);
  end_with_ctrl_c(running, checker, reader, figures);
  ::close(running.terminal);
  ::close(running.errors);
  return figures;
}

// Memory counts as flat when neither VmRSS nor VmHWM grew by more than this after warming up.
constexpr long flat_kb = 1024;

bool flat(const Figures& f) {
  return f.end.rss_kb <= f.warm.rss_kb + flat_kb && f.end.hwm_kb <= f.warm.hwm_kb + flat_kb;
}

bool print(const Figures& f) {
  const bool good = f.difference.empty() && f.ending.empty() && flat(f);
  char line[512];
  std::snprintf(line, sizeof line,
                "%-15s %8llu frames %12llu bytes  VmRSS kB: first %6ld, warm %6ld, end %6ld, "
                "peak %6ld  VmHWM kB: warm %6ld, end %6ld  %s",
                f.name.c_str(), static_cast<unsigned long long>(f.frames),
                static_cast<unsigned long long>(f.bytes), f.first.rss_kb, f.warm.rss_kb,
                f.end.rss_kb, f.peak.rss_kb, f.warm.hwm_kb, f.end.hwm_kb, good ? "ok" : "FAILED");
  report(line);
  if (!f.difference.empty()) report("  " + f.name + ": " + f.difference);
  if (!f.ending.empty()) report("  " + f.name + ": " + f.ending);
  if (!flat(f)) report("  " + f.name + ": memory grew after warming up");
  return good;
}

struct Choice {
  double minutes = 10;
  std::vector<const Program*> chosen;
};

Choice parse(int argc, char** argv) {
  Choice choice;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--minutes" && i + 1 < argc) {
      choice.minutes = std::strtod(argv[++i], nullptr);
      continue;
    }
    const auto found = std::find_if(programs.begin(), programs.end(),
                                    [&](const Program& p) { return p.name == word; });
    if (found == programs.end() || choice.minutes <= 0) {
      std::cerr << "usage: quelmar-soak [--minutes N] [brivasto|quelmar-cyclic|quelmar-seeded|"
                   "quelmar-life]...\n";
      std::exit(2);
    }
    choice.chosen.push_back(&*found);
  }
  if (choice.chosen.empty())
    for (const Program& p : programs) choice.chosen.push_back(&p);
  return choice;
}

}  // namespace

int main(int argc, char** argv) {
  const Choice choice = parse(argc, argv);
  const auto length = std::chrono::milliseconds(static_cast<long long>(choice.minutes * 60000));
  report("soaking " + std::to_string(choice.chosen.size()) + " programs for " +
         std::to_string(length.count() / 1000) + " s each, all at once, on " +
         std::to_string(columns) + " x " + std::to_string(rows));
  std::vector<Figures> results(choice.chosen.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < choice.chosen.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = soak(*choice.chosen[i], length, static_cast<unsigned>(i + 1)); });
  }
  for (std::thread& thread : threads) thread.join();
  bool good = true;
  for (const Figures& f : results) good = print(f) && good;
  return good ? 0 : 1;
}
