#pragma once
// The colours of the heat field and its frame renderer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "grid/matrice.hpp"
#include "grid/sink.hpp"

namespace heat {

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

// The colours of colour under one nb_state, sampled by a quicker path: several values side by
// side, their segments of the ramp found by comparisons instead of a search. Every value gets
// the very colour that colour gives it.
class Palette {
 public:
  explicit Palette(std::uint64_t nb_state);

  // The colours of values into out, which holds as many.
  void colours(std::span<const std::uint64_t> values, std::span<Colour> out) const;

  // The same, each colour as red | green << 8 | blue << 16.
  void packed_colours(const std::uint64_t* values, std::size_t count, std::uint32_t* out) const;

  // By segment of the ramp, 10 entries padded to 16: the segment's first position, its width
  // up to the next, and its four control points by channel (at 2 + point * 3 + channel).
  using Tables = std::array<std::array<float, 16>, 14>;

 private:
  float nb_state_;
  std::array<float, 11> position_;
  alignas(32) Tables tables_;
  std::uint32_t first_, last_;  // the stops at s = 0 and s = 1, packed
};

// The values to the nearest single-precision numbers, as static_cast converts them, by the
// path that Palette takes.
void to_floats(std::span<const std::uint64_t> values, std::span<float> out);

// Writes one frame: cursor home, then a half-block glyph per pair of rows and column, the
// upper cell's colour in front of the lower cell's. False as soon as a write fails.
bool fmt(const grid::Matrice<std::uint64_t>& mat, grid::Sink& sink);

}  // namespace heat
