#pragma once
// The reference frames of each of the four programs on a terminal of a given size, from the
// start that owes nothing to chance: brivasto 100, quelmar-cyclic 4, quelmar-seeded and
// quelmar-life. colours are those that the cyclic builds' environment and standard output pick;
// the other two programs draw without them.

#include <cstdint>
#include <memory>

#include "cyclic/render.hpp"
#include "cyclic/step.hpp"
#include "grid/matrice.hpp"
#include "grid/screen.hpp"
#include "heat/render.hpp"
#include "heat/step.hpp"
#include "life/render.hpp"
#include "life/step.hpp"
#include "seeded/start.hpp"
#include "testing/frames.hpp"

namespace e2e {

using ProgramFrames = std::unique_ptr<Frames> (*)(grid::TerminalSize size, cyclic::Colours colours);

inline auto rainbow(cyclic::Colours colours) {
  return [colours](const grid::Matrice<std::uint8_t>& a, grid::Sink& sink) {
    return cyclic::fmt(a, sink, colours);
  };
}

inline std::unique_ptr<Frames> heat_frames(grid::TerminalSize size, cyclic::Colours) {
  return frames_of(grid::Matrice<std::uint64_t>(size.columns, size.rows, 50, 100), heat::fmt,
                   heat::tempsp1);
}

inline std::unique_ptr<Frames> cyclic_frames(grid::TerminalSize size, cyclic::Colours colours) {
  return frames_of(grid::Matrice<std::uint8_t>(size.columns, size.rows, 0, 4), rainbow(colours),
                   cyclic::tempsp1);
}

inline std::unique_ptr<Frames> seeded_frames(grid::TerminalSize size, cyclic::Colours colours) {
  return frames_of(seeded::start(size), rainbow(colours), cyclic::tempsp1);
}

inline std::unique_ptr<Frames> life_frames(grid::TerminalSize size, cyclic::Colours) {
  return frames_of(grid::Matrice<bool>(size.columns, size.rows, false), life::fmt, life::tempsp1);
}

}  // namespace e2e
