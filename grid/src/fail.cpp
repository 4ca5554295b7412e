#include "grid/fail.hpp"

#include <string.h>
#include <unistd.h>

#include <cerrno>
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

std::string_view error_text(int error) {
  const char* text = ::strerrordesc_np(error);
  return text != nullptr ? text : "Unknown error";
}

void diagnose(std::string_view message, std::source_location where) {
  // The whole line in one buffer, so that it reaches standard error in one write.
  Message line;
  line << program_invocation_short_name << ": " << message << " (" << where.file_name() << ":"
       << where.line() << ":" << where.column() << ")\n";
  write_fully(STDERR_FILENO, line.view().data(), line.view().size());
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
