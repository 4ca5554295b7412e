#pragma once
// The heat field of brivasto: its generation step, its colours and its frame renderer.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/matrice.hpp"
#include "grid/screen.hpp"
#include "grid/sink.hpp"

namespace heat {

// One generation in place: every cell below nb_state becomes the rounded
// 0.88888888 * 0.125 * the sum of its 3 x 3 block. A block position above the grid counts
// nb_state, one below it nothing, one beside it the cell's own value.
void tempsp1(grid::Matrice<std::uint64_t>& mat);

// The value that a cell whose block sums to tempmoy receives.
std::uint64_t new_value(std::uint64_t tempmoy);

struct Colour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// The eleven spectral stops at k / 10, each channel in [0, 1].
struct Ramp {
  std::array<float, 11> position;
  std::array<std::array<float, 3>, 11> channel;  // red, green, blue
};

Ramp spectral_ramp();

// The colour of a cell value: the reversed spectral ramp at value / nb_state.
Colour colour(const Ramp& ramp, std::uint64_t value, std::uint64_t nb_state);

// Writes one frame: cursor home, then a half-block glyph per pair of rows and column, the
// upper cell's colour in front of the lower cell's. False as soon as a write fails.
bool fmt(const grid::Matrice<std::uint64_t>& mat, grid::Sink& sink);

// The grid that brivasto starts from: sized to the terminal, nb_state from argument 1,
// every cell at nb_state / 2, or random below nb_state when a second argument follows.
grid::Matrice<std::uint64_t> start(const std::vector<std::string>& args, grid::TerminalSize size);

}  // namespace heat
