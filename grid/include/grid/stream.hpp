#pragma once
// Standard output: one process-wide stream with a 1024-byte buffer and a re-entrant lock.

#include <cstddef>
#include <mutex>
#include <string_view>

#include "grid/sink.hpp"

namespace grid {

inline constexpr std::size_t stream_buffer_size = 1024;

// Pieces follow the three rules of BufferedSink, so the terminal gets writes of at most 1024
// bytes, plus whole pieces of 1024 bytes or more. A write-out repeats interrupted and partial
// writes and waits on a non-blocking descriptor that is full.
//
// Callers hold lock() around write() and flush(); it is re-entrant, so a failure inside a
// frame can still write out the buffer.
class Stream final : public BufferedSink {
 public:
  explicit Stream(int fd) : BufferedSink(buffer_, stream_buffer_size), fd_(fd) {}
  ~Stream() = default;

  std::recursive_mutex& lock() { return mutex_; }

  // Writes out the whole buffer; false when the write failed.
  bool flush();

  // errno of the last failed write, 0 if none has failed.
  int error() const { return error_; }
  bool failed() const { return error_ != 0; }

  // Set when the start sequence was written, so that a failure gives the terminal back.
  bool started = false;

 private:
  bool send(std::string_view bytes) override;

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
