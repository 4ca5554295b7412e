/*
 * Child::start checks its arguments, builds the descriptors for the three standard streams, forks,
 * and learns through a close-on-exec pipe whether the exec succeeded. From then on a reader thread
 * for each captured pipe or pseudo-terminal appends what arrives to a buffer in Child::State,
 * while a File stream is read back on demand. One mutex guards those buffers and their flags, and
 * one condition variable announces every change to the waiting calls. Child::wait observes the end
 * without reaping, kills the process group, reaps, and then lets the readers drain before joining
 * them.
 */
#include "testing/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Once the child has ended, how long its streams may take to reach their end before the
// harness stops reading them (a process outside its group may still hold them).
constexpr auto drain_grace = std::chrono::seconds(1);

// Reads errno at the moment of the throw, so nothing that may change errno can stand between the
// failed call and this one. write_input, which has more to do after its failure, saves the value
// and puts it back first.
[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Sole owner of a descriptor, with -1 for none. Moving leaves -1 behind, so a descriptor is closed
// once however often its owner moves, and reset() may be called again without closing a number
// that has since been reused.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep nothing.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Sets close-on-exec. A copy of a pipe's write end or a pty slave that slipped into some other
// started program would keep the reader from seeing the end of the stream.
void set_flags(int fd) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) throw_errno("fcntl");
}

// Adds the flag to those already set. It belongs to the open file description, so every descriptor
// duplicated from this one changes too, but the other end of a pipe or pty does not.
void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_errno("fcntl");
}

struct Terminal {
  Fd master;
  Fd slave;
};

// Returns both ends owned. Raw mode turns off echo and the translation of \n to \r\n, so bytes
// given to write_input do not come back as output by themselves. Only the master is made
// non-blocking here: the reader reads it until EAGAIN, while the child's side keeps waiting when
// full unless StreamSetup asks otherwise.
Terminal open_terminal(WindowSize size) {
  int master = -1;
  int slave = -1;
  winsize window{};
  window.ws_row = size.rows;
  window.ws_col = size.columns;
  if (::openpty(&master, &slave, nullptr, nullptr, &window) != 0) throw_errno("openpty");
  // Owned before the next call that can throw, so a failure below closes both ends.
  Terminal terminal{Fd(master), Fd(slave)};
  set_flags(master);
  set_flags(slave);
  termios settings{};
  if (::tcgetattr(slave, &settings) != 0) throw_errno("tcgetattr");
  ::cfmakeraw(&settings);
  if (::tcsetattr(slave, TCSANOW, &settings) != 0) throw_errno("tcsetattr");
  set_nonblocking(master);
  return terminal;
}

struct Pipe {
  Fd read;
  Fd write;
};

Pipe open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("pipe2");
  return {Fd(ends[0]), Fd(ends[1])};
}

Fd open_device(const char* path) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) throw_errno(path);
  return Fd(fd);
}

// Unlinked at once: the descriptors keep it alive and nothing is left behind.
Fd temporary_file() {
  // An unset and an empty TMPDIR both lead to /tmp.
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/e2e-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw_errno("mkostemp " + path);
  ::unlink(path.c_str());
  return Fd(fd);
}

// Repeats after a short write: if 10 bytes are given and 4 are taken, the next round offers the
// remaining 6.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads from the start at explicit offsets. The child shares this open file description, so a
// plain read would move the position at which it writes next. The length gathered so far is the
// next offset, and end of file or an error ends the loop with what was read.
std::string read_file(int fd) {
  std::string contents;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(contents.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
}

// exec takes C strings, which would end silently at the first NUL and hand the child a shortened
// value.
void check_no_nul(const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos) {
    throw std::invalid_argument(std::string(what) + " holds a NUL byte");
  }
}

// Builds the NAME=value entries for execve. Changes apply in list order, so setting A to 1 and
// later giving A no value leaves A out. A name that is empty or holds '=' is refused, since the
// entry would be split at the wrong place.
std::vector<std::string> child_environment(const Options& options) {
  std::vector<std::string> entries;
  if (options.inherit_environment) {
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  } else {
    // A sanitized build's settings reach the programs it starts, so that a finding stops them.
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (name.empty() || name.find('=') != std::string::npos) {
      throw std::invalid_argument("bad environment variable name: " + name);
    }
    check_no_nul(name, "an environment variable name");
    // The '=' is part of what is compared, so a change to PA does not match an entry PATH=/bin.
    const std::string prefix = name + "=";
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return e.starts_with(prefix); });
    if (value) {
      check_no_nul(*value, "an environment variable value");
      if (found != entries.end()) {
        *found = prefix + *value;
      } else {
        entries.push_back(prefix + *value);
      }
    } else if (found != entries.end()) {
      entries.erase(found);
    }
  }
  return entries;
}

// Resolved before forking, as execvp would, but with the child's PATH.
std::string resolve(const std::string& program, const std::vector<std::string>& environment) {
  // A path with a slash is used as it stands and not looked at here; if it cannot be run, execve
  // fails in the child and start() reports that.
  if (program.find('/') != std::string::npos) return program;
  // Used when the child's environment has no PATH entry.
  std::string search = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& entry : environment) {
    if (entry.starts_with("PATH=")) search = entry.substr(5);
  }
  if (!program.empty()) {
    std::size_t begin = 0;
    for (;;) {
      // Without a further colon, find gives npos and min turns it into the end of the string. For
      // ":/bin" the first round has begin 0 and end 0, an empty directory that means the current
      // one; the second has begin 1 and end 5, which is "/bin" and the last.
      const std::size_t end = std::min(search.find(':', begin), search.size());
      std::string dir = search.substr(begin, end - begin);
      const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
      if (end == search.size()) break;
      begin = end + 1;
    }
  }
  errno = ENOENT;
  throw_errno("cannot start " + program);
}

// The pointers refer to the strings' own storage, so the vector passed in must outlive the result
// and stay unmodified until the exec. The closing null is what execve takes as the end of the
// list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// The step at which the child failed, sent over the error pipe as an int and turned back into
// words by stage_name in the parent.
enum Stage : int { Session, Descriptors, ControllingTerminal, Limits, Exec };

const char* stage_name(int stage) {
  switch (stage) {
    case Session:
      return "setsid";
    case Descriptors:
      return "setting up descriptors";
    case ControllingTerminal:
      return "TIOCSCTTY";
    case Limits:
      return "setrlimit";
    default:
      return "execve";
  }
}

// Everything the child needs, prepared before fork so that it only makes system calls.
struct Launch {
  const char* path;
  char* const* argv;
  char* const* envp;
  std::array<int, 3> stdio;  // -1: closed
  std::array<bool, 3> nonblocking;
  int error_fd;
  int controlling_terminal;  // 0, 1, 2 or -1
  bool ignore_sigint;
  bool limit_files;
  rlimit files;
  bool limit_address_space;
  rlimit address_space;
  int close_up_to;  // for kernels without close_range
};

// Sends the stage and errno as one small write, which a pipe delivers whole. It leaves through
// _exit, so the exit handlers and unflushed stdio buffers copied from the parent do not run or get
// written a second time.
[[noreturn]] void report_failure(int fd, int stage) {
  const int report[2] = {stage, errno};
  [[maybe_unused]] const ssize_t ignored = ::write(fd, report, sizeof report);
  ::_exit(127);
}

// Runs in the forked child and does not return: it becomes the program or reports why not. The
// parent may have had other threads, whose locks can be held forever in this copy, so there is no
// allocation or other library work here, just system calls on the prepared Launch.
[[noreturn]] void run_child(const Launch& launch) {
  int error_fd = launch.error_fd;
  // Makes the child leader of a new session and process group whose number is its pid. The kills
  // of -pid elsewhere depend on that, and so does TIOCSCTTY below, which requires a session
  // leader.
  if (::setsid() < 0) report_failure(error_fd, Session);

  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Ignored signals and the signal mask survive an exec, so whatever the test process has set
  // would otherwise reach the program. SIGKILL and SIGSTOP cannot be changed.
  for (int signo = 1; signo < NSIG; ++signo) {
    if (signo != SIGKILL && signo != SIGSTOP) ::sigaction(signo, &action, nullptr);
  }
  if (launch.ignore_sigint) {
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Copies above 2 first, so that no dup2 below overwrites a source still needed.
  error_fd = ::fcntl(error_fd, F_DUPFD_CLOEXEC, 3);
  if (error_fd < 0) report_failure(launch.error_fd, Descriptors);
  int copies[3];
  // A source can itself be numbered 0 to 2 when this process was started with a standard stream
  // closed. If standard output's source were 0, installing standard input first would destroy it;
  // its copy at 3 or higher is out of reach.
  for (int i = 0; i < 3; ++i) {
    copies[i] = launch.stdio[static_cast<std::size_t>(i)] < 0
                    ? -1
                    : ::fcntl(launch.stdio[static_cast<std::size_t>(i)], F_DUPFD, 3);
    if (launch.stdio[static_cast<std::size_t>(i)] >= 0 && copies[i] < 0) {
      report_failure(error_fd, Descriptors);
    }
  }
  // dup2 also leaves the new descriptor without close-on-exec, so the three streams stay open
  // across the exec.
  for (int i = 0; i < 3; ++i) {
    if (copies[i] < 0) {
      ::close(i);
    } else if (::dup2(copies[i], i) < 0) {
      report_failure(error_fd, Descriptors);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (copies[i] < 0 || !launch.nonblocking[static_cast<std::size_t>(i)]) continue;
    const int flags = ::fcntl(i, F_GETFL);
    if (flags < 0 || ::fcntl(i, F_SETFL, flags | O_NONBLOCK) < 0) {
      report_failure(error_fd, Descriptors);
    }
  }
  // The error pipe moves to 3 so that a single range from 4 up covers everything else. Whatever
  // was on 3 may go, since the streams are already installed. dup3 refuses equal numbers, hence
  // the test.
  if (error_fd != 3) {
    if (::dup3(error_fd, 3, O_CLOEXEC) < 0) report_failure(error_fd, Descriptors);
    error_fd = 3;
  }
  // Closes the copies made above and all descriptors inherited from the parent. Descriptor 3 stays
  // open for error reports until a successful exec closes it.
  if (::close_range(4, ~0U, 0) != 0) {
    for (int fd = 4; fd < launch.close_up_to; ++fd) ::close(fd);
  }

  // The number refers to the child's own 0, 1 or 2, so this has to follow the dup2 loop.
  if (launch.controlling_terminal >= 0 && ::ioctl(launch.controlling_terminal, TIOCSCTTY, 0) < 0) {
    report_failure(error_fd, ControllingTerminal);
  }
  // Limits come last because a low descriptor limit would make the duplications above fail. It
  // does not close descriptors that are already open.
  if (launch.limit_files && ::setrlimit(RLIMIT_NOFILE, &launch.files) != 0) {
    report_failure(error_fd, Limits);
  }
  if (launch.limit_address_space && ::setrlimit(RLIMIT_AS, &launch.address_space) != 0) {
    report_failure(error_fd, Limits);
  }
  ::execve(launch.path, launch.argv, launch.envp);
  report_failure(error_fd, Exec);
}

// Translates a wait status. One that is neither an exit nor a death by signal leaves all fields at
// their defaults, which to_string shows as "not ended".
Exit exit_from_status(int status) {
  Exit result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.signal = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  }
  return result;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

}  // namespace

// One captured output stream. The reader thread uses fd without the lock, so fd may be closed only
// after that thread is joined; bytes, ended, paused and idle are shared and need State's mutex.
struct Capture {
  Kind kind = Kind::DevNull;
  Fd fd;    // pty master or pipe read end, non-blocking
  Fd stop;  // eventfd: once readable, the reader takes what is available and finishes
  Fd wake;  // eventfd: the reader looks at paused again
  Fd file;  // Kind::File
  std::thread reader;
  std::string bytes;
  bool ended = false;
  bool paused = false;  // asked for: the reader leaves fd alone
  bool idle = false;    // the reader has seen paused and reads no more
};

// Adds one to the eventfd's counter, which makes it readable. Several pokes before the reader
// looks add up and wake it once.
void poke(const Fd& eventfd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(eventfd.get(), &one, sizeof one);
}

// Kept on the heap behind Child's unique_ptr, so its address stays the same when a Child is moved.
// The reader threads rely on this, as they hold references to State and to its captures.
struct Child::State {
  pid_t pid = -1;
  Fd pidfd;
  bool reaped = false;
  Exit result;

  mutable std::mutex mutex;
  std::condition_variable changed;
  Capture out, err;
  Kind in_kind = Kind::DevNull;
  Fd input;             // pipe write end, or a pty master of the input's own
  int input_fd = -1;    // where write_input writes: input, or out.fd when they share a pty
  int out_master = -1;  // out.fd when standard output is a terminal

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    // The pid is -1 until a fork has succeeded, and kill with -1 would signal every process this
    // one may signal. The test for reaped keeps a reused number from being hit.
    if (pid > 0 && !reaped) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      reap(pid);
      reaped = true;
    }
    // Both threads must be joined before the members go: destroying a joinable std::thread
    // terminates the process.
    stop_reader(out);
    stop_reader(err);
  }

  // Does nothing for streams without a pipe or pty. The stop eventfd is not read back, so one poke
  // keeps it readable. The wake eventfd is read after each wake-up to reset it, and is
  // non-blocking so that this read cannot hang.
  void start_reader(Capture& capture) {
    if (!capture.fd) return;
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) throw_errno("eventfd");
    capture.stop = Fd(stop);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) throw_errno("eventfd");
    capture.wake = Fd(wake);
    capture.reader = std::thread([this, &capture] { read_until_end(capture); });
  }

  // Returns at once when there is no reader or it was joined before, so wait(),
  // close_output_reader() and the destructor can each call it in turn.
  void stop_reader(Capture& capture) {
    if (!capture.reader.joinable()) return;
    poke(capture.stop);
    capture.reader.join();
  }

  void resume(Capture& capture) {
    std::lock_guard lock(mutex);
    capture.paused = false;
    if (capture.wake) poke(capture.wake);
  }

  // Body of a reader thread. Each round publishes whether it is pausing, reads fd until it is
  // empty, then sleeps in poll until there is data, a stop or a wake. A stop overrides a pause and
  // allows one last round of reading, so bytes already in the pipe or terminal are kept.
  void read_until_end(Capture& capture) {
    char buffer[65536];
    bool stopping = false;
    for (;;) {
      bool paused;
      {
        // paused is sampled and idle is set under one lock. A caller that sees idle can thus rely
        // on the reader not touching fd until it comes back here and finds paused cleared.
        std::lock_guard lock(mutex);
        paused = capture.paused && !stopping;
        capture.idle = paused;
        changed.notify_all();
      }
      while (!paused) {
        const ssize_t n = ::read(capture.fd.get(), buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard lock(mutex);
          capture.bytes.append(buffer, static_cast<std::size_t>(n));
          changed.notify_all();
          if (capture.paused && !stopping) break;  // a writer at full speed never lets it end
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        // 0 at the end of a pipe; EIO from a pty master once no slave descriptor is open.
        finish(capture);
        return;
      }
      if (stopping) {
        finish(capture);
        return;
      }
      // poll skips a negative descriptor. While paused, fd is left out, as its waiting data or
      // hangup would make poll return at once, over and over.
      pollfd fds[3] = {{paused ? -1 : capture.fd.get(), POLLIN, 0},
                       {capture.stop.get(), POLLIN, 0},
                       {capture.wake.get(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
        finish(capture);
        return;
      }
      if (fds[1].revents != 0) stopping = true;
      if (fds[2].revents != 0) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t ignored = ::read(capture.wake.get(), &count, sizeof count);
      }
    }
  }

  void finish(Capture& capture) {
    std::lock_guard lock(mutex);
    capture.ended = true;
    changed.notify_all();
  }

  // Called with the mutex held.
  std::string contents(const Capture& capture) const {
    if (capture.kind == Kind::File) return read_file(capture.file.get());
    return capture.bytes;
  }

  // Tests the predicate before the deadline, so even a zero timeout looks at the output once. The
  // predicate and the end of the stream are judged under the same lock, so final bytes cannot
  // arrive unnoticed between the two tests.
  bool wait_for(const Capture& capture, const std::function<bool(std::string_view)>& predicate,
                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex);
    for (;;) {
      if (capture.kind == Kind::File) {
        if (predicate(read_file(capture.file.get()))) return true;
        // A File has no reader and no end mark, so the only sign that the child will write no more
        // is that wait() has reaped it.
        if (reaped || Clock::now() >= deadline) return false;
        // Nothing tells when a file grows.
        changed.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
        continue;
      }
      if (predicate(capture.bytes)) return true;
      const bool more_may_come = capture.reader.joinable() && !capture.ended;
      if (!more_may_come || Clock::now() >= deadline) return false;
      changed.wait_until(lock, deadline);
    }
  }

  // Tells whether the child ended by the deadline, without reaping it. WNOWAIT leaves it a zombie,
  // so its pid and group number cannot be reused before wait() has killed the group.
  bool ended_by(Clock::time_point deadline) {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        // With WNOHANG, waitid also succeeds when nothing has ended yet, and si_pid is then 0.
        if (info.si_pid == pid) return true;
      } else if (errno != EINTR) {
        return true;
      }
      const auto now = Clock::now();
      if (now >= deadline) return false;
      // Rounded up: with 0.4 ms left, poll gets 1 and sleeps, where 0 would make this loop spin
      // until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      if (pidfd) {
        pollfd fd{pidfd.get(), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      } else {
        ::usleep(1000);
      }
    }
  }

  // Clears a pause first, since a paused reader would not reach the end of the stream. It then
  // waits for both ends or the deadline, and the stops make a reader that is still going take what
  // is there and finish.
  void finish_reading(Clock::time_point deadline) {
    resume(out);
    {
      std::unique_lock lock(mutex);
      changed.wait_until(lock, deadline, [&] {
        return (!out.reader.joinable() || out.ended) && (!err.reader.joinable() || err.ended);
      });
    }
    stop_reader(out);
    stop_reader(err);
  }
};

Exit exited_with(int code) {
  Exit result;
  result.exited = true;
  result.code = code;
  return result;
}

Exit killed_by(int signo) {
  Exit result;
  result.signaled = true;
  result.signal = signo;
  return result;
}

std::string to_string(const Exit& exit) {
  std::string text = exit.timed_out ? "timed out, " : "";
  if (exit.exited) {
    text += "exited with code " + std::to_string(exit.code);
  } else if (exit.signaled) {
    // Gives the name without its prefix, such as INT for SIGINT, or null for a number that has
    // none, which is then printed as "signal" and the number.
    const char* name = ::sigabbrev_np(exit.signal);
    text += "killed by " +
            (name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(exit.signal));
    if (exit.core_dumped) text += " (core dumped)";
  } else {
    text += "not ended";
  }
  return text;
}

std::ostream& operator<<(std::ostream& stream, const Exit& exit) {
  return stream << to_string(exit);
}

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::~Child() = default;
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

// Everything that can be checked or allocated is done before the fork. An exception on the way
// destroys the State and child_ends, which closes the descriptors and, after the fork, kills and
// reaps the child.
Child Child::start(const std::string& program, const Options& options) {
  check_no_nul(program, "the program");
  if (options.argv0) check_no_nul(*options.argv0, "argv0");
  for (const std::string& arg : options.args) check_no_nul(arg, "an argument");

  std::vector<std::string> environment = child_environment(options);
  std::string path = resolve(program, environment);
  std::vector<std::string> arguments;
  arguments.push_back(options.argv0.value_or(program));
  arguments.insert(arguments.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  auto state = std::make_unique<State>();
  State& s = *state;
  std::vector<Fd> child_ends;  // closed here once the child has its copies
  std::array<int, 3> stdio{-1, -1, -1};
  int controlling_terminal = -1;

  // Takes ownership for the parent and returns the bare number for stdio. The number stays valid
  // until child_ends is cleared after the fork.
  auto give = [&](Fd fd) {
    const int raw = fd.get();
    child_ends.push_back(std::move(fd));
    return raw;
  };
  auto set_up_output = [&](const StreamSetup& setup, Capture& capture, int number) {
    capture.kind = setup.kind;
    switch (setup.kind) {
      case Kind::Terminal: {
        Terminal terminal = open_terminal(setup.size);
        capture.fd = std::move(terminal.master);
        stdio[static_cast<std::size_t>(number)] = give(std::move(terminal.slave));
        break;
      }
      case Kind::Pipe: {
        Pipe pipe = open_pipe();
        set_nonblocking(pipe.read.get());
        capture.fd = std::move(pipe.read);
        stdio[static_cast<std::size_t>(number)] = give(std::move(pipe.write));
        break;
      }
      case Kind::File:
        capture.file = temporary_file();
        // Not passed to give(): the parent keeps this descriptor to read the file back, and the
        // child gets a copy of it at the fork.
        stdio[static_cast<std::size_t>(number)] = capture.file.get();
        break;
      case Kind::DevNull:
        stdio[static_cast<std::size_t>(number)] = give(open_device("/dev/null"));
        break;
      case Kind::DevFull:
        stdio[static_cast<std::size_t>(number)] = give(open_device("/dev/full"));
        break;
      case Kind::Closed:
        break;
      case Kind::SameAsOutput:
        if (number != 2) throw std::invalid_argument("only standard error can be SameAsOutput");
        // Needs stdio[1] to be filled in, so standard output is set up first. If that is Closed,
        // the copied -1 closes standard error too.
        stdio[2] = stdio[1];
        break;
    }
  };
  set_up_output(options.out, s.out, 1);
  set_up_output(options.err, s.err, 2);
  if (options.out.kind == Kind::Terminal) s.out_master = s.out.fd.get();

  s.in_kind = options.in.kind;
  switch (options.in.kind) {
    case Kind::Terminal:
      // A program that reads keys and draws on one terminal sees one device, as it would
      // in a real terminal.
      if (options.out.kind == Kind::Terminal &&
          options.out.size.columns == options.in.size.columns &&
          options.out.size.rows == options.in.size.rows) {
        stdio[0] = stdio[1];
        s.input_fd = s.out.fd.get();
      } else {
        // Reached, for example, with output at 100 by 30 and input left at 80 by 24: one terminal
        // cannot have both sizes, so input gets its own.
        Terminal terminal = open_terminal(options.in.size);
        s.input = std::move(terminal.master);
        s.input_fd = s.input.get();
        stdio[0] = give(std::move(terminal.slave));
      }
      break;
    case Kind::Pipe: {
      Pipe pipe = open_pipe();
      set_nonblocking(pipe.write.get());
      s.input = std::move(pipe.write);
      s.input_fd = s.input.get();
      stdio[0] = give(std::move(pipe.read));
      break;
    }
    case Kind::File: {
      Fd file = temporary_file();
      write_all(file.get(), options.in.contents);
      // The child shares the file position, which the write left at the end; without going back it
      // would read end of file at once.
      if (::lseek(file.get(), 0, SEEK_SET) != 0) throw_errno("lseek");
      stdio[0] = give(std::move(file));
      break;
    }
    case Kind::DevNull:
      stdio[0] = give(open_device("/dev/null"));
      break;
    case Kind::DevFull:
      stdio[0] = give(open_device("/dev/full"));
      break;
    case Kind::Closed:
      break;
    case Kind::SameAsOutput:
      throw std::invalid_argument("only standard error can be SameAsOutput");
  }
  if (options.controlling_terminal) {
    for (int number : {1, 0, 2}) {
      const Kind kind = number == 1   ? options.out.kind
                        : number == 0 ? options.in.kind
                                      : options.err.kind;
      if (kind == Kind::Terminal) {
        controlling_terminal = number;
        break;
      }
    }
  }

  // Carries the result of the launch. Both ends are close-on-exec, so a successful execve closes
  // the child's write end and the parent reads end of file; a failed step writes two ints first.
  Pipe errors = open_pipe();
  rlimit current{};
  ::getrlimit(RLIMIT_NOFILE, &current);
  Launch launch{};
  launch.path = path.c_str();
  launch.argv = argv.data();
  launch.envp = envp.data();
  launch.stdio = stdio;
  launch.nonblocking = {options.in.nonblocking, options.out.nonblocking, options.err.nonblocking};
  launch.error_fd = errors.write.get();
  launch.controlling_terminal = controlling_terminal;
  launch.ignore_sigint = options.ignore_sigint;
  launch.limit_files = options.open_files_limit.has_value();
  launch.files = {options.open_files_limit.value_or(0), options.open_files_limit.value_or(0)};
  launch.limit_address_space = options.address_space_limit.has_value();
  launch.address_space = {options.address_space_limit.value_or(0),
                          options.address_space_limit.value_or(0)};
  launch.close_up_to = static_cast<int>(std::min<rlim_t>(current.rlim_cur, 65536));

  const pid_t pid = ::fork();
  if (pid < 0) throw_errno("fork");
  if (pid == 0) run_child(launch);
  s.pid = pid;

  // The parent's copies of the child's ends must go, or the readers would not see the end of a
  // stream after the child is gone. The same holds for the error pipe's write end, without which
  // the loop below would not finish.
  child_ends.clear();
  errors.write.reset();
  int report[2] = {0, 0};
  std::size_t got = 0;
  while (got < sizeof report) {
    const ssize_t n =
        ::read(errors.read.get(), reinterpret_cast<char*>(report) + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Any bytes mean failure. For "./absent" the child sends {4, ENOENT}, 4 being Exec, and the
  // message reads "cannot start ./absent (execve)" followed by the system's text. Marking it
  // reaped keeps ~State from killing a pid that is free again.
  if (got > 0) {
    reap(pid);
    s.reaped = true;
    throw std::system_error(
        report[1], std::generic_category(),
        std::string("cannot start ") + program + " (" + stage_name(report[0]) + ")");
  }

  // glibc 2.36 declares pidfd_open without C linkage.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Where the kernel offers no pidfd, the field stays empty and ended_by looks every millisecond
  // instead.
  if (pidfd >= 0) {
    s.pidfd = Fd(pidfd);
    set_flags(pidfd);
  }
  s.start_reader(s.out);
  s.start_reader(s.err);
  return Child(std::move(state));
}

std::string Child::output() const {
  std::lock_guard lock(state_->mutex);
  return state_->contents(state_->out);
}

std::string Child::error_output() const {
  std::lock_guard lock(state_->mutex);
  return state_->contents(state_->err);
}

bool Child::wait_for_output(const std::function<bool(std::string_view)>& predicate,
                            std::chrono::milliseconds timeout) {
  return state_->wait_for(state_->out, predicate, timeout);
}

bool Child::wait_for_error_output(const std::function<bool(std::string_view)>& predicate,
                                  std::chrono::milliseconds timeout) {
  return state_->wait_for(state_->err, predicate, timeout);
}

bool Child::wait_for_output_size(std::size_t bytes, std::chrono::milliseconds timeout) {
  return wait_for_output([bytes](std::string_view output) { return output.size() >= bytes; },
                         timeout);
}

// Writes until all bytes are taken. A full pipe or terminal makes it poll until the deadline and
// then throw; a vanished reader gives false, even if some bytes were taken before. Failures are
// kept in a variable rather than thrown on the spot, so that the signal mask is restored first.
bool Child::write_input(std::string_view bytes, std::chrono::milliseconds timeout) {
  State& s = *state_;
  if (s.input_fd < 0) throw std::logic_error("standard input is not an open Pipe or Terminal");
  const auto deadline = Clock::now() + timeout;

  // A pipe whose reader is gone would kill this process with SIGPIPE.
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before must stay so. Pending instances of it merge into one, so the
  // one below is taken off only when this write caused it.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  bool written = true;
  int failure = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(s.input_fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      const auto now = Clock::now();
      if (now >= deadline) {
        failure = ETIMEDOUT;
        break;
      }
      pollfd fd{s.input_fd, POLLOUT, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      continue;
    }
    if (errno == EPIPE || errno == EIO) {
      // The failed write left SIGPIPE pending on this thread. It is consumed here without waiting,
      // since restoring the mask would otherwise deliver it. A terminal's EIO raises no signal.
      if (errno == EPIPE && !was_pending) {
        const timespec zero{};
        ::sigtimedwait(&pipe_signal, nullptr, &zero);
      }
      written = false;
      break;
    }
    failure = errno;
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failure == ETIMEDOUT) throw std::runtime_error("the child does not read its standard input");
  if (failure != 0) {
    errno = failure;
    throw_errno("write to the child's standard input");
  }
  return written;
}

void Child::close_input() {
  State& s = *state_;
  if (s.in_kind != Kind::Pipe) throw std::logic_error("standard input is not a Pipe");
  s.input.reset();
  // Makes a later write_input throw instead of writing to a number that may have been reused.
  s.input_fd = -1;
}

void Child::resize(WindowSize size) {
  State& s = *state_;
  if (s.out_master < 0) throw std::logic_error("standard output is not an open Terminal");
  winsize window{};
  window.ws_row = size.rows;
  window.ws_col = size.columns;
  if (::ioctl(s.out_master, TIOCSWINSZ, &window) != 0) throw_errno("TIOCSWINSZ");
}

void Child::signal(int signo) {
  State& s = *state_;
  // Once reaped, the number may already belong to another process.
  if (s.reaped) throw std::logic_error("signal to a child that has been waited for");
  if (::kill(s.pid, signo) != 0) throw_errno("kill");
}

bool Child::running() const {
  State& s = *state_;
  if (s.reaped) return false;
  siginfo_t info{};
  // WNOWAIT leaves the exit status in place for wait() to collect.
  if (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid != s.pid;
}

Exit Child::wait(std::chrono::milliseconds timeout) {
  State& s = *state_;
  if (s.reaped) return s.result;
  // The order matters: the child is still unreaped when its group is killed, so the group number
  // cannot belong to anyone else. After the reaping no signal is sent.
  const bool ended = s.ended_by(Clock::now() + timeout);
  // The group outlives its leader while members are left; they would hold the streams.
  ::kill(-s.pid, SIGKILL);
  if (!ended) ::kill(s.pid, SIGKILL);
  const int status = reap(s.pid);
  {
    std::lock_guard lock(s.mutex);
    s.reaped = true;
    s.result = exit_from_status(status);
    // Set from the deadline and not from the status: a hung child gives "timed out, killed by
    // SIGKILL", while one that exits by itself just after the deadline shows its exit code along
    // with timed_out.
    s.result.timed_out = !ended;
    s.changed.notify_all();
  }
  s.finish_reading(Clock::now() + drain_grace);
  return s.result;
}

void Child::pause_output() {
  State& s = *state_;
  if (s.out.kind != Kind::Pipe && s.out.kind != Kind::Terminal) {
    throw std::logic_error("standard output is not a Pipe or Terminal");
  }
  // Held from setting paused until the wait releases it, so the reader's notice cannot be missed.
  // An idle left true by an earlier pause is still right, as the reader clears it under this lock
  // before reading again.
  std::unique_lock lock(s.mutex);
  s.out.paused = true;
  if (!s.out.reader.joinable()) return;
  poke(s.out.wake);
  s.changed.wait(lock, [&] { return s.out.idle || s.out.ended; });
}

void Child::resume_output() {
  State& s = *state_;
  if (s.out.kind != Kind::Pipe && s.out.kind != Kind::Terminal) {
    throw std::logic_error("standard output is not a Pipe or Terminal");
  }
  s.resume(s.out);
}

void Child::close_output_reader() {
  State& s = *state_;
  if (s.out.kind != Kind::Pipe && s.out.kind != Kind::Terminal) {
    throw std::logic_error("standard output is not a Pipe or Terminal");
  }
  // The thread is joined before fd is closed; otherwise it could go on polling or reading a number
  // that the next open reuses.
  s.stop_reader(s.out);
  std::lock_guard lock(s.mutex);
  // When input shares the output's pty, closing the master takes input away too. Clearing both
  // numbers makes write_input and resize throw instead of using a closed descriptor.
  if (s.input_fd == s.out.fd.get()) s.input_fd = -1;
  if (s.out_master == s.out.fd.get()) s.out_master = -1;
  s.out.fd.reset();
  s.out.ended = true;
  s.changed.notify_all();
}

pid_t Child::pid() const { return state_->pid; }

std::string escaped(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    // char may be signed. Without the cast, the byte 0xe9 would be negative and print as ffffffe9
    // instead of e9.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '"':
        text += "\\\"";
        break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          text += c;
        } else {
          // Backslash, x, two digits and the closing NUL: exactly 5.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          text += hex;
        }
    }
  }
  return text;
}

// Finds the first differing position and quotes up to 16 bytes on each side. For "abc" and "abd"
// that is byte 2, with "ab" before it, then "c" against "d". If one string is a prefix of the
// other, the position is the shorter one's length and that side shows "(end)".
std::string first_difference(std::string_view expected, std::string_view actual) {
  if (expected == actual) return {};
  constexpr std::size_t context = 16;
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first -
      expected.begin());
  auto quoted = [](std::string_view bytes) { return "\"" + escaped(bytes) + "\""; };
  auto from_difference = [&](std::string_view bytes) {
    if (at >= bytes.size()) return std::string("(end)");
    return quoted(bytes.substr(at, context)) + (bytes.size() - at > context ? "..." : "");
  };
  std::string text = "differ at byte " + std::to_string(at) + " (expected " +
                     std::to_string(expected.size()) + " bytes, actual " +
                     std::to_string(actual.size()) + " bytes)\n";
  if (at > 0) {
    // At byte 20 the context starts at 4 and gets leading dots; at byte 16 or less it starts at 0
    // without them. Taking it from expected alone is enough, as both strings agree up to there.
    const std::size_t from = at > context ? at - context : 0;
    text += "  before:   " + std::string(from > 0 ? "..." : "") +
            quoted(expected.substr(from, at - from)) + "\n";
  }
  text += "  expected: " + from_difference(expected) + "\n";
  text += "  actual:   " + from_difference(actual);
  return text;
}

::testing::AssertionResult same_bytes(std::string_view expected, std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << first_difference(expected, actual);
}

}  // namespace e2e
