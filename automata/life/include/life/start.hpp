#pragma once
// What quelmar-life does between learning the terminal's size and its frame loop.

#include <chrono>

#include "grid/matrice.hpp"
#include "grid/screen.hpp"

namespace life {

inline constexpr std::chrono::nanoseconds frame_period = std::chrono::milliseconds(70);

// The grid sized to the terminal, every cell dead.
grid::Matrice<bool> start(grid::TerminalSize size);

}  // namespace life
