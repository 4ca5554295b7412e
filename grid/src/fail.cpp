#include "grid/fail.hpp"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>

#include "grid/io.hpp"
#include "grid/screen.hpp"
#include "grid/stream.hpp"

namespace grid {

Message& Message::operator<<(std::string_view text) {
  const std::size_t room = sizeof text_ - size_;
  const std::size_t count = text.size() < room ? text.size() : room;
  text.copy(text_ + size_, count);
  size_ += count;
  return *this;
}

Message& Message::operator<<(std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

Message& Message::operator<<(std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

std::string_view error_text(int error) {
  const char* text = ::strerrordesc_np(error);
  return text != nullptr ? text : "Unknown error";
}

void diagnose(std::string_view message, std::source_location where) {
  // One buffer for the whole line, so that it reaches standard error in one write.
  struct Line {
    char text[2048];
    std::size_t size = 0;
    void add(std::string_view piece) {
      const std::size_t count = std::min(piece.size(), sizeof text - size);
      piece.copy(text + size, count);
      size += count;
    }
  } line;
  char number[16];
  const auto add_number = [&](std::uint_least32_t value) {
    const auto end = std::to_chars(number, number + sizeof number, value).ptr;
    line.add({number, static_cast<std::size_t>(end - number)});
  };
  line.add(program_invocation_short_name);
  line.add(": ");
  line.add(message);
  line.add(" (");
  line.add(where.file_name());
  line.add(":");
  add_number(where.line());
  line.add(":");
  add_number(where.column());
  line.add(")\n");
  write_fully(STDERR_FILENO, line.text, line.size);
}

void fail(std::string_view message, std::source_location where) {
  Stream& out = standard_output();
  // The lock stays taken: nothing may write after this point.
  if (!out.lock().try_lock()) {
    // Only the interrupt routine takes the lock away from the thread that fails, and it
    // ends the process itself: one end, with one restore sequence.
    if (interrupt_requested()) wait_for_end();
  } else if (!out.failed() && out.flush() && out.started) {
    if (out.write(restore_sequence)) out.flush();
  }
  diagnose(message, where);
  std::_Exit(101);
}

namespace {

void refused_memory() { fail("cannot allocate memory", std::source_location::current()); }

}  // namespace

void fail_on_refused_memory() { std::set_new_handler(refused_memory); }

}  // namespace grid
