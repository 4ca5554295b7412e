#pragma once
// What quelmar-cyclic does between learning the terminal's size and its frame loop.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/matrice.hpp"
#include "grid/screen.hpp"

namespace cyclic {

// Frames follow each other without pause.
inline constexpr std::chrono::nanoseconds frame_period{0};

// The grid sized to the terminal, with the number of states read from args[1] (0 to 255):
// every cell 0, or a random state when a second argument follows. A missing or bad number
// stops the program.
grid::Matrice<std::uint8_t> start(grid::TerminalSize size, const std::vector<std::string>& args);

}  // namespace cyclic
