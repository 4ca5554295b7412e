/*
 * Reports a fatal error and ends the process. A message is assembled in a fixed buffer, written to
 * standard error with its source place, and then standard output is flushed and the terminal
 * restored if it had been taken over. The arithmetic overflow report builds its text the same way
 * and then follows that path.
 */
#include "grid/fail.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

#include "grid/screen.hpp"
#include "grid/stream.hpp"

namespace grid {

namespace {

// Assembles a diagnostic without allocating, so that it also serves when memory has run out.
class Line {
 public:
  // Text beyond the 2048 bytes is cut off: with 2040 used, a 20-byte piece adds only its first 8.
  Line& operator<<(std::string_view text) {
    const std::size_t room = sizeof text_ - size_;
    const std::size_t count = text.size() < room ? text.size() : room;
    text.copy(text_ + size_, count);
    size_ += count;
    return *this;
  }
  Line& operator<<(std::uint_least32_t value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
  }
  std::string_view view() const { return {text_, size_}; }

  void write_to(int fd) const {
    const char* data = text_;
    std::size_t size = size_;
    // A write may take only part of the data, so the rest is retried; a real error ends the
    // attempt silently, as there is nowhere left to report it.
    while (size > 0) {
      const ssize_t written = ::write(fd, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

 private:
  char text_[2048];
  std::size_t size_ = 0;
};

}  // namespace

void diagnose(std::string_view message, std::source_location where) {
  Line line;
  line << program_invocation_short_name << ": " << message << " (" << where.file_name() << ":"
       << where.line() << ":" << where.column() << ")\n";
  line.write_to(STDERR_FILENO);
}

void fail(std::string_view message, std::source_location where) {
  diagnose(message, where);
  // The lock is only tried: it succeeds when this thread already holds it inside a frame, and
  // waiting on another thread could hang the exit.
  Stream& out = standard_output();
  // The lock stays taken: nothing may write after this point.
  if (out.lock().try_lock() && !out.failed() && out.flush() && out.started) {
    if (out.write(restore_sequence)) out.flush();
  }
  // Ends without running static destructors or atexit handlers.
  std::_Exit(101);
}

void detail::fail_overflow(std::string_view left, char operation, std::string_view right,
                           std::source_location where) {
  Line message;
  message << "arithmetic overflow in " << left << " " << std::string_view(&operation, 1) << " "
          << right;
  fail(message.view(), where);
}

}  // namespace grid
