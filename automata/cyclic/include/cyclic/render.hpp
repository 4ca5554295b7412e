#pragma once
// The rainbow renderer of the cyclic builds: one upper-half block per pair of cells, the upper
// cell's state colour in front, the lower cell's behind.

#include <cstdint>
#include <optional>
#include <string_view>

#include "grid/matrice.hpp"
#include "grid/sink.hpp"

namespace cyclic {

struct Colour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// The cubehelix rainbow sampled at value / nb_state (clamped to [0, 1]) in single precision,
// as 8-bit channels; nb_state 0 gives black.
Colour state_colour(std::uint8_t value, std::uint8_t nb_state);

struct BasicColour {
  Colour rgb;
  std::string_view foreground;  // SGR code
  std::string_view background;
};

// The entry of the 16 basic terminal colours at the least squared distance from colour; the
// earlier entry wins a tie.
const BasicColour& nearest_basic(Colour colour);

// Whether glyphs get escape text at all, from CLICOLOR_FORCE, NO_COLOR and CLICOLOR (nullopt
// when unset) and whether standard output is a terminal.
bool colour_wanted(std::optional<std::string_view> clicolor_force,
                   std::optional<std::string_view> no_color,
                   std::optional<std::string_view> clicolor, bool terminal);

// Whether COLORTERM announces 24-bit colour.
bool truecolor_announced(std::optional<std::string_view> colorterm);

struct Colours {
  bool on;         // escape text around each glyph
  bool truecolor;  // 24-bit codes rather than the nearest basic colours
};

// One frame with the given colours: cursor home, then the glyphs row pair by row pair. False,
// at once, when a write fails.
bool fmt(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink, Colours colours);

// One frame with the colours that the environment and standard output ask for, decided once
// per process at the first glyph.
bool fmt(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink);

}  // namespace cyclic
