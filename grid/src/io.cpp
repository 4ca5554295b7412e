#include "grid/io.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace grid {

namespace {

// Waits until fd can be written again; 0, or the errno of the failure.
int wait_writable(int fd) {
  for (;;) {
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return 0;  // writable, or an error that the next write() reports
    if (ready < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

int write_fully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const int error = wait_writable(fd)) return error;
        continue;
      }
      return errno;
    }
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace grid
