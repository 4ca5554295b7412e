#include "grid/stream.hpp"

#include <unistd.h>

#include "grid/io.hpp"

namespace grid {

bool Stream::send(std::string_view bytes) {
  const int error = write_fully(fd_, bytes.data(), bytes.size());
  if (error != 0) error_ = error;
  return error == 0;
}

bool Stream::flush() {
  std::lock_guard hold(mutex_);
  return write_out();
}

Stream& standard_output() {
  // Created on first use; C++ makes that initialisation happen once even with several threads.
  static Stream stream(STDOUT_FILENO);
  return stream;
}

bool write_standard_output(std::string_view piece) {
  Stream& out = standard_output();
  std::lock_guard hold(out.lock());
  return out.write(piece);
}

}  // namespace grid
