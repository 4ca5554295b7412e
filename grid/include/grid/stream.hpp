#pragma once
// Standard output: one process-wide stream with a 1024-byte buffer and a re-entrant lock.

#include <cstddef>
#include <mutex>
#include <string_view>

#include "grid/sink.hpp"

namespace grid {

inline constexpr std::size_t stream_buffer_size = 1024;

// Every piece follows three rules: (1) a buffer that ends in a line break is written out
// first; (2) a piece that fits in the free space is appended; (3) otherwise the buffer is
// written out and the piece appended, or written straight through when it is at least as
// long as the whole buffer. The terminal therefore gets writes of at most 1024 bytes, plus
// whole pieces of 1024 bytes or more.
//
// Callers hold lock() around write() and flush(); it is re-entrant, so a failure inside a
// frame can still write out the buffer.
class Stream final : public Sink {
 public:
  explicit Stream(int fd);
  ~Stream() = default;

  std::recursive_mutex& lock() { return mutex_; }

  // Writes out the whole buffer; false when the write failed.
  bool flush();

  // errno of the last failed write, 0 if none has failed.
  int error() const { return error_; }
  bool failed() const { return error_ != 0; }

  std::size_t buffered() const { return static_cast<std::size_t>(next_ - buffer_); }

  // Set when the start sequence was written, so that a failure gives the terminal back.
  bool started = false;

 private:
  bool write_slow(std::string_view piece) override;
  bool write_out();  // flush, with the lock already held
  bool write_all(const char* data, std::size_t size);
  void reset_room();

  int fd_;
  int error_ = 0;
  std::recursive_mutex mutex_;
  char buffer_[stream_buffer_size];
};

// The stream on file descriptor 1.
Stream& standard_output();

// Writes a piece to standard output under its lock; false when the write failed.
bool write_standard_output(std::string_view piece);

}  // namespace grid
