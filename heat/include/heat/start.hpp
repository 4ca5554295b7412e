#pragma once
// What brivasto does between learning the terminal's size and its frame loop.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/matrice.hpp"
#include "grid/screen.hpp"

namespace heat {

// Frames follow each other without pause.
inline constexpr std::chrono::nanoseconds frame_period{0};

// The grid that brivasto starts from: sized to the terminal, nb_state from argument 1,
// every cell at nb_state / 2, or random below nb_state when a second argument follows.
grid::Matrice<std::uint64_t> start(grid::TerminalSize size, const std::vector<std::string>& args);

}  // namespace heat
