/*
 * Buffers text for a file descriptor and hands it to the system in large writes. Short pieces
 * gather in the buffer, write_slow decides when it must be emptied, and write_all repeats partial
 * writes until everything is out. The destructor does not flush, so remaining text needs an
 * explicit flush.
 */
#include "grid/stream.hpp"

#include <cerrno>
#include <unistd.h>

namespace grid {

Stream::Stream(int fd) : fd_(fd) { reset_room(); }

void Stream::reset_room() {
  next_ = buffer_;
  end_ = buffer_ + stream_buffer_size;
}

bool Stream::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool Stream::flush() {
  std::lock_guard hold(mutex_);
  return write_out();
}

bool Stream::write_out() {
  const std::size_t size = buffered();
  reset_room();  // a failed write drops what it could not write
  return write_all(buffer_, size);
}

// The caller holds the lock, as for the part of write that fits the room.
bool Stream::write_slow(std::string_view piece) {
  // An earlier line break closed the room, so the buffer goes out before this piece is added.
  if (buffered() > 0 && next_[-1] == '\n') {
    if (!write_out()) return false;
  }
  if (piece.size() <= stream_buffer_size - buffered()) {
    std::memcpy(next_, piece.data(), piece.size());
    next_ += piece.size();
    end_ = (piece.empty() || piece.back() != '\n') ? buffer_ + stream_buffer_size : next_;
    return true;
  }
  if (!write_out()) return false;
  if (piece.size() >= stream_buffer_size) return write_all(piece.data(), piece.size());
  // The buffer is empty now and the piece is shorter than it, so the copy fits.
  std::memcpy(next_, piece.data(), piece.size());
  next_ += piece.size();
  if (piece.back() == '\n') end_ = next_;
  return true;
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
