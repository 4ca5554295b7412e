#pragma once

// Starts a program with chosen standard streams (usually a pseudo-terminal of a chosen
// size) and observes what it writes, how it reacts to signals and how it ends.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

struct WindowSize {
  unsigned short columns;
  unsigned short rows;
};

// What a standard stream of the child is connected to.
enum class Kind {
  Terminal,  // a pseudo-terminal in raw mode, so bytes pass unchanged both ways
  Pipe,      // a pipe whose other end the harness holds
  File,      // an unlinked temporary regular file
  DevNull,
  DevFull,
  Closed,  // the descriptor is not open in the child
  // Standard error only: the same open file description as standard output, so that what
  // the child writes to either reaches output() in the order written.
  SameAsOutput,
};

struct StreamSetup {
  // A constructor rather than an aggregate, so that {Kind::Terminal, {100, 30}} draws no
  // missing-initializer warning.
  StreamSetup(Kind kind_ = Kind::DevNull, WindowSize size_ = {80, 24}, std::string contents_ = {})
      : kind(kind_), size(size_), contents(std::move(contents_)) {}

  Kind kind;
  WindowSize size;       // for Terminal
  std::string contents;  // what a File standard input holds
  // The child's open file description is set O_NONBLOCK before exec: a write that finds a
  // full terminal or pipe fails with EAGAIN instead of waiting.
  bool nonblocking = false;
};

struct Options {
  // Arguments after the program name: any bytes except NUL, empty ones included.
  std::vector<std::string> args{};
  std::optional<std::string> argv0{};  // default: the program as given to start()
  // Applied in order on top of the starting environment: a value sets, nullopt unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  // false: the child starts from an environment holding only this process's PATH (and the
  // sanitizer settings, when set).
  bool inherit_environment = false;
  StreamSetup in{Kind::DevNull}, out{Kind::Terminal}, err{Kind::Pipe};
  // The first Terminal among out, in, err becomes the child's controlling terminal, so
  // that resize() reaches it as SIGWINCH from the kernel.
  bool controlling_terminal = true;
  std::optional<rlim_t> open_files_limit{};     // RLIMIT_NOFILE, soft and hard
  std::optional<rlim_t> address_space_limit{};  // RLIMIT_AS, soft and hard
  bool ignore_sigint = false;                   // SIGINT starts as SIG_IGN in the child
};

struct Exit {
  bool exited = false;
  int code = 0;
  bool signaled = false;
  int signal = 0;
  bool core_dumped = false;
  bool timed_out = false;  // wait() gave up and killed the child with SIGKILL

  friend bool operator==(const Exit&, const Exit&) = default;
};

Exit exited_with(int code);
Exit killed_by(int signo);  // without a core dump
std::string to_string(const Exit& exit);
std::ostream& operator<<(std::ostream& stream, const Exit& exit);

class Child {
 public:
  // Throws std::system_error when the program cannot be started (not found, not
  // executable, a limit that cannot be set...), std::invalid_argument for a NUL byte
  // in an argument or environment entry.
  static Child start(const std::string& program, const Options& options = {});

  ~Child();  // kills the child's process group with SIGKILL and reaps it if still running
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Every byte written to standard output (or standard error) so far; empty for the
  // kinds that are not captured (DevNull, DevFull, Closed, and SameAsOutput for standard
  // error, whose bytes are in output()).
  std::string output() const;
  std::string error_output() const;

  // Wait until the predicate holds for everything written so far, or the timeout passes,
  // or the stream ends without it holding. Returns whether it held. The predicate runs
  // with the harness's lock held, so it must not call back into the Child.
  bool wait_for_output(const std::function<bool(std::string_view)>& predicate,
                       std::chrono::milliseconds timeout);
  bool wait_for_error_output(const std::function<bool(std::string_view)>& predicate,
                             std::chrono::milliseconds timeout);
  bool wait_for_output_size(std::size_t bytes, std::chrono::milliseconds timeout);

  // Standard input of kind Pipe or Terminal. Returns false when the child's end is gone.
  bool write_input(std::string_view bytes,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void close_input();  // Pipe only: the child reads end of file

  // Changes the size of the standard output terminal; the kernel sends SIGWINCH to the
  // foreground process group when it is the controlling terminal and the size changed.
  void resize(WindowSize size);

  void signal(int signo);  // kill(pid, signo)
  bool running() const;    // not yet ended (an ended, unreaped child counts as ended)

  // Waits for the end, killing the child when it does not end in time. Then kills what is
  // left of its process group, and returns once standard output and standard error are
  // read to their end (or, when some other process still holds them, after a second).
  // Later calls return the same result.
  Exit wait(std::chrono::milliseconds timeout);

  // The reader of a Pipe or Terminal standard output stops reading until resume_output(),
  // so that the child's writes fill the pipe or terminal and then wait (or fail with EAGAIN
  // when nonblocking). Once pause_output() returns, output() stays as it is. wait() reads
  // on once the child has ended.
  void pause_output();
  void resume_output();

  // The reader of a Pipe (or Terminal) standard output goes away: the child's next write
  // gets EPIPE and SIGPIPE (EIO and SIGHUP for a terminal). What was read stays.
  void close_output_reader();

  pid_t pid() const;

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Where two byte strings first differ, with escaped context; empty when they are equal.
std::string first_difference(std::string_view expected, std::string_view actual);

// Bytes as the body of a C string literal: \n, \r, \t, \\, \" and, for the other bytes
// outside printable ASCII, \xHH with always two digits.
std::string escaped(std::string_view bytes);

::testing::AssertionResult same_bytes(std::string_view expected, std::string_view actual);

}  // namespace e2e
