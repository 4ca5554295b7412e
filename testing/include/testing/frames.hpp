#pragma once
// The frames that a program draws, generation after generation, computed in-process by its
// renderer and step: the reference that a program's real output is compared with.

#include <memory>
#include <string>
#include <utility>

#include "testing/sinks.hpp"

namespace e2e {

class Frames {
 public:
  virtual ~Frames() = default;
  // The next frame; the grid then moves on one generation.
  virtual std::string next() = 0;
};

template <typename Grid, typename Draw, typename Step>
class FramesOf final : public Frames {
 public:
  FramesOf(Grid grid, Draw draw, Step step)
      : grid_(std::move(grid)), draw_(std::move(draw)), step_(step) {}

  std::string next() override {
    e2e::StringSink sink;  // never fails
    draw_(grid_, sink);
    step_(grid_);
    return std::move(sink.text);
  }

 private:
  Grid grid_;
  Draw draw_;
  Step step_;
};

template <typename Grid, typename Draw, typename Step>
std::unique_ptr<Frames> frames_of(Grid grid, Draw draw, Step step) {
  return std::make_unique<FramesOf<Grid, Draw, Step>>(std::move(grid), std::move(draw), step);
}

}  // namespace e2e
