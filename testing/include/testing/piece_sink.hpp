#pragma once
// A sink that keeps every piece apart, to show where a renderer cuts its writes.

#include <string>
#include <string_view>
#include <vector>

#include "grid/sink.hpp"

namespace e2e {

class PieceSink final : public grid::Sink {
 public:
  std::vector<std::string> pieces;

 private:
  bool write_slow(std::string_view piece) override {
    pieces.emplace_back(piece);
    return true;
  }
};

}  // namespace e2e
