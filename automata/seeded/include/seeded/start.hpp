#pragma once
// What quelmar-seeded does between learning the terminal's size and its frame loop.

#include <chrono>
#include <cstdint>

#include "grid/matrice.hpp"
#include "grid/screen.hpp"

namespace seeded {

inline constexpr std::uint8_t nb_state = 4;
inline constexpr std::chrono::nanoseconds frame_period = std::chrono::milliseconds(70);

// The 13 writes of the start pattern for a terminal of w columns and h rows, in order. Their
// positions are not clipped to the grid: one past the end of a row lands in the next row, and
// the first write past the last cell stops the program.
void write_start_pattern(grid::Matrice<std::uint8_t>& a, std::uint64_t w, std::uint64_t h);

// The grid sized to the terminal, every cell 0 but the start pattern.
grid::Matrice<std::uint8_t> start(grid::TerminalSize size);

}  // namespace seeded
