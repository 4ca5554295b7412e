#pragma once
// Runs a piece of code that is expected to stop the process in a child, and hands back its
// exit status and what it wrote to standard error and standard output.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace e2e {

struct Stopped {
  int status;  // exit status, or -1 when the child did not exit normally
  std::string error;
  std::string output;

  // The "file:line:column" that ends the diagnostic.
  std::string place() const {
    const auto open = error.rfind('(');
    const auto close = error.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return error.substr(open + 1, close - open - 1);
  }
  std::string file() const { return place().substr(0, place().find(':')); }
  std::string line() const {
    const std::string where = place();
    const auto first = where.find(':');
    if (first == std::string::npos) return {};
    return where.substr(first + 1, where.find(':', first + 1) - first - 1);
  }
};

inline std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  return text;
}

// Output written by code is whatever reaches file descriptor 1 in the child. With one_stream,
// descriptors 1 and 2 share one pipe, as standard output and standard error share a terminal,
// and everything lands in output in the order it was written.
inline Stopped run_stopping(const std::function<void()>& code, bool one_stream = false) {
  int error_pipe[2], output_pipe[2];
  if (::pipe(error_pipe) != 0 || ::pipe(output_pipe) != 0) return {-2, {}, {}};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(one_stream ? output_pipe[1] : error_pipe[1], 2);
    ::dup2(output_pipe[1], 1);
    ::close(error_pipe[0]);
    ::close(output_pipe[0]);
    code();
    ::_exit(0);
  }
  ::close(error_pipe[1]);
  ::close(output_pipe[1]);
  Stopped stopped{-1, read_all(error_pipe[0]), read_all(output_pipe[0])};
  ::close(error_pipe[0]);
  ::close(output_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) stopped.status = WEXITSTATUS(status);
  return stopped;
}

}  // namespace e2e
