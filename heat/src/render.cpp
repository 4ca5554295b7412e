#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "grid/fail.hpp"
#include "grid/matrice.hpp"
#include "grid/sink.hpp"
#include "heat/heat.hpp"

namespace heat {

namespace {

// ColorBrewer's Spectral scheme, from red to violet.
constexpr std::array<std::string_view, 11> spectral_stops = {
    "#9e0142", "#d53e4f", "#f46d43", "#fdae61", "#fee08b", "#ffffbf",
    "#e6f598", "#abdda4", "#66c2a5", "#3288bd", "#5e4fa2"};

constexpr int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

constexpr int hex_byte(std::string_view text, std::size_t at) {
  return hex_digit(text[at]) * 16 + hex_digit(text[at + 1]);
}

using Channels = std::array<float, 3>;

// The uniform cubic basis spline over p0..p3 at u, in single precision and in this order of
// operations: the colours depend on it.
float basis_spline(float u, float p0, float p1, float p2, float p3) {
  const float u2 = u * u;
  const float u3 = u2 * u;
  const float w0 = ((1.0f - 3.0f * u) + 3.0f * u2) - u3;
  const float w1 = (4.0f - 6.0f * u2) + 3.0f * u3;
  const float w2 = ((1.0f + 3.0f * u) + 3.0f * u2) - 3.0f * u3;
  float sum = (w0 * p0) + (w1 * p1);
  sum = sum + (w2 * p2);
  sum = sum + (u3 * p3);
  return sum / 6.0f;
}

// The spectral ramp at s; it meets only its first and last stop, at 0 and 1.
Channels sample(const Ramp& ramp, float s) {
  constexpr std::size_t last = 10;
  if (s <= ramp.position[0]) return ramp.channel[0];
  if (s >= ramp.position[last]) return ramp.channel[last];
  if (s != s) return {0.0f, 0.0f, 0.0f};
  std::size_t k = 1;
  while (ramp.position[k] < s) ++k;  // the first position not below s
  const std::size_t i = k - 1;
  const float u = (s - ramp.position[i]) / (ramp.position[k] - ramp.position[i]);
  Channels result;
  for (std::size_t c = 0; c < 3; ++c) {
    const float p1 = ramp.channel[i][c];
    const float p2 = ramp.channel[k][c];
    // Beyond the end stops the control points are reflected.
    const float p0 = i > 0 ? ramp.channel[i - 1][c] : (2.0f * p1) - p2;
    const float p3 = i < last - 1 ? ramp.channel[i + 2][c] : (2.0f * p2) - p1;
    result[c] = basis_spline(u, p0, p1, p2, p3);
  }
  return result;
}

std::uint8_t to_byte(float channel) {
  return grid::saturating_cast<std::uint8_t>((255.0f * channel) + 0.5f);
}

bool write_colour(grid::Sink& sink, std::string_view introducer, Colour colour) {
  return sink.write(introducer) && sink.write(grid::decimal_byte(colour.red)) && sink.write(";") &&
         sink.write(grid::decimal_byte(colour.green)) && sink.write(";") &&
         sink.write(grid::decimal_byte(colour.blue)) && sink.write("m");
}

bool write_glyph(grid::Sink& sink, Colour upper, Colour lower) {
  return write_colour(sink, "\x1b[48;2;", lower) && write_colour(sink, "\x1b[38;2;", upper) &&
         sink.write("\u2580") && sink.write("\x1b[39m") && sink.write("\x1b[49m");
}

}  // namespace

Ramp spectral_ramp() {
  Ramp ramp{};
  for (std::size_t k = 0; k < spectral_stops.size(); ++k) {
    ramp.position[k] = (static_cast<float>(k) * 1.0f) / 10.0f;
    for (std::size_t c = 0; c < 3; ++c)
      ramp.channel[k][c] = static_cast<float>(hex_byte(spectral_stops[k], 1 + 2 * c)) / 255.0f;
  }
  return ramp;
}

Colour colour(const Ramp& ramp, std::uint64_t value, std::uint64_t nb_state) {
  const float r = static_cast<float>(value) / static_cast<float>(nb_state);
  // The reversed ramp: (last position - r) + first position.
  const float s = (ramp.position[10] - r) + ramp.position[0];
  const Channels c = sample(ramp, s);
  return {to_byte(c[0]), to_byte(c[1]), to_byte(c[2])};
}

bool fmt(const grid::Matrice<std::uint64_t>& mat, grid::Sink& sink) {
  const Ramp ramp = spectral_ramp();
  if (!sink.write("\x1b[1;1H")) return false;
  for (std::uint64_t y = 0; y < mat.hauteur; y += 2) {
    const std::uint64_t below = grid::checked_add(y, std::uint64_t{1});
    for (std::uint64_t x = 0; x < mat.largeur; ++x) {
      const Colour upper = colour(ramp, mat.index(x, y), mat.nb_state);
      const Colour lower = colour(ramp, mat.index(x, below), mat.nb_state);
      if (!write_glyph(sink, upper, lower)) return false;
    }
  }
  return true;
}

}  // namespace heat
