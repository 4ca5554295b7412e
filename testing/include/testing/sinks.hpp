#pragma once
// Sinks that stand in for standard output in tests and benchmarks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grid/sink.hpp"
#include "grid/stream.hpp"

namespace e2e {

// Collects everything in a string.
class StringSink final : public grid::Sink {
 public:
  std::string text;

 private:
  bool write_slow(std::string_view piece) override {
    text.append(piece);
    return true;
  }
};

// Keeps every piece apart, to show where a renderer cuts its writes.
class PieceSink final : public grid::Sink {
 public:
  std::vector<std::string> pieces;

 private:
  bool write_slow(std::string_view piece) override {
    pieces.emplace_back(piece);
    return true;
  }
};

// Collects pieces and fails at the write numbered fail_at (0 for the first), and at every
// write after it.
class FailingSink final : public grid::Sink {
 public:
  explicit FailingSink(std::size_t fail_at) : fail_at_(fail_at) {}
  std::string text;
  std::size_t writes = 0;  // every write attempted, the failed ones included

 private:
  bool write_slow(std::string_view piece) override {
    if (writes++ >= fail_at_) return false;
    text.append(piece);
    return true;
  }
  std::size_t fail_at_;
};

// Buffers like standard output's stream, in a buffer of the given size, and keeps each
// write-out as one chunk: the write() calls that such a stream would make. From the write-out
// numbered failing_from (0 for the first) on, a write-out fails as the stream's does: the
// buffer is dropped and the write reports the failure.
class ChunkSink final : public grid::BufferedSink {
 public:
  explicit ChunkSink(std::size_t buffer_size, std::size_t failing_from = SIZE_MAX)
      : ChunkSink(std::make_unique<char[]>(buffer_size), buffer_size, failing_from) {}
  std::vector<std::string> chunks;

 private:
  ChunkSink(std::unique_ptr<char[]> buffer, std::size_t size, std::size_t failing_from)
      : BufferedSink(buffer.get(), size),
        storage_(std::move(buffer)),
        failing_from_(failing_from) {}
  bool send(std::string_view bytes) override {
    if (chunks.size() >= failing_from_) return false;
    chunks.emplace_back(bytes);
    return true;
  }
  std::unique_ptr<char[]> storage_;
  std::size_t failing_from_;
};

// Buffers like standard output's stream and drops what it writes out, so that a benchmark
// shows a renderer's own cost with the stream's.
class DiscardingSink final : public grid::BufferedSink {
 public:
  DiscardingSink() : BufferedSink(buffer_, sizeof buffer_) {}

 private:
  bool send(std::string_view) override { return true; }
  char buffer_[grid::stream_buffer_size];
};

}  // namespace e2e
