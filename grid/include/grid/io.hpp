#pragma once
// Writing a whole byte string to a file descriptor.

#include <cstddef>

namespace grid {

// Writes all of data to fd, repeating interrupted and partial writes, and waiting until fd
// can take more when it is non-blocking and full. Returns 0, or the errno of the failure; a
// write() that takes nothing of a non-empty buffer is a failure too (EIO).
int write_fully(int fd, const char* data, std::size_t size);

}  // namespace grid
