#pragma once
// Stands in for standard output in benchmarks: pieces gather in a buffer of the same size,
// which starts over instead of being written out when it fills, so that a renderer's own cost
// shows.

#include <cstring>
#include <string_view>

#include "grid/sink.hpp"
#include "grid/stream.hpp"

namespace e2e {

class DiscardingSink final : public grid::Sink {
 public:
  DiscardingSink() { reset_room(); }

 private:
  bool write_slow(std::string_view piece) override {
    reset_room();
    if (piece.size() <= sizeof buffer_) {
      std::memcpy(next_, piece.data(), piece.size());
      next_ += piece.size();
    }
    return true;
  }
  void reset_room() {
    next_ = buffer_;
    end_ = buffer_ + sizeof buffer_;
  }

  char buffer_[grid::stream_buffer_size];
};

}  // namespace e2e
