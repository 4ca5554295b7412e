/*
 * Switches the terminal to the alternate screen, measures it and hands it back on Ctrl-C. The
 * signal handler only writes a byte into a pipe, since a handler may not take locks; a detached
 * thread reading the other end sets interrupt_pending and runs the routine. The stream's lock lets
 * a frame in progress finish before the restore sequence goes out.
 */
#include "grid/screen.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

namespace grid {

namespace {

int interrupt_pipe_write = -1;

extern "C" void on_sigint(int) {
  // The interrupted code may be about to read errno, so the write must not change it.
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(interrupt_pipe_write, &byte, 1);
  errno = saved;
}

// Set once Ctrl-C has been pressed: the next frame boundary belongs to the interrupt routine.
std::atomic<bool> interrupt_pending{false};

[[noreturn]] void fail_install(int error,
                               std::source_location where = std::source_location::current()) {
  fail(Message() << "T\u2019Con: " << error_text(error), where);
}

void wait_for_interrupts(int read_end, void (*routine)()) {
  for (;;) {
    char byte;
    const ssize_t got = ::read(read_end, &byte, 1);
    if (got == 1) {
      // Stored before the routine asks for the lock, so that a frame loop taking the lock first
      // still sees the request.
      interrupt_pending.store(true);
      routine();
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) {
      diagnose("the interrupt pipe was closed", std::source_location::current());
    } else {
      diagnose(Message() << "cannot wait for interrupts: " << error_text(errno),
               std::source_location::current());
    }
    return;
  }
}

// Moves a descriptor above standard input, output and error, so that a program started with
// some of them closed never writes its frames into the pipe. -1 when that failed.
int above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close may overwrite errno, which the caller reports when the duplication failed.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

}  // namespace

std::optional<TerminalSize> terminal_size() {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    winsize size{};
    // Redirected output fails isatty, so the size can still come from standard error or standard
    // input.
    if (::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
      return TerminalSize{size.ws_col, size.ws_row};
  }
  return std::nullopt;
}

void install_interrupt(void (*routine)()) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fail_install(errno);
  for (int& end : ends) {
    end = above_standard_streams(end);
    if (end < 0) fail_install(errno);
  }
  const int flags = ::fcntl(ends[1], F_GETFL);
  // Only the write end is non-blocking: the handler must not hang on a full pipe, whose unread
  // bytes wake the thread anyway, while the reader has to sleep until a byte comes.
  if (flags < 0 || ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) != 0) fail_install(errno);
  interrupt_pipe_write = ends[1];
  try {
    std::thread(wait_for_interrupts, ends[0], routine).detach();
  } catch (const std::system_error& error) {
    fail_install(error.code().value());
  }
  struct sigaction action {};
  action.sa_handler = on_sigint;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Comes last, so that the handler finds the pipe open and its reader started.
  if (::sigaction(SIGINT, &action, nullptr) != 0) fail_install(errno);
}

bool interrupt_requested() { return interrupt_pending.load(std::memory_order_relaxed); }

void wait_for_end() {
  for (;;) ::pause();
}

void interrupt_routine() {
  Stream& out = standard_output();
  out.lock().lock();
  // The frame loop starts no frame once it sees the request, so it cannot go on to a failed
  // write of its own: this thread ends the process.
  if (!out.write(restore_sequence))
    fail(Message() << "cannot write the restore sequence to standard output: "
                   << error_text(out.error()));
  // _Exit flushes nothing, so the buffered restore sequence has to leave here.
  out.flush();
  std::_Exit(0);
}

TerminalSize start_screen() {
  fail_on_refused_memory();
  {
    Stream& out = standard_output();
    std::lock_guard hold(out.lock());
    out.write(start_sequence);
    // Set before the steps below that can fail, so that fail also sends the restore sequence.
    out.started = true;
  }
  // With the signal ignored, writing to a closed pipe returns EPIPE, which can be reported,
  // instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  install_interrupt(interrupt_routine);
  const auto size = terminal_size();
  if (!size)
    fail(
        "no terminal: none of standard output, standard error and standard input is a terminal "
        "with a size");
  return *size;
}

std::optional<std::chrono::nanoseconds> pause_after(std::chrono::nanoseconds elapsed,
                                                    std::chrono::nanoseconds period) {
  if (elapsed < std::chrono::nanoseconds::zero()) elapsed = std::chrono::nanoseconds::zero();
  // With a period of 50 ms, a pass of 20 ms gives a pause of 30 ms, one of 50 ms a pause of zero,
  // and one of 60 ms none.
  if (elapsed > period) return std::nullopt;
  return period - elapsed;
}

void fail_frame_write(int error) {
  fail(Message() << "cannot write a frame to standard output: " << error_text(error));
}

}  // namespace grid
