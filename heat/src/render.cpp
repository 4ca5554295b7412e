#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

// The sequence of one colour, "\x1b[48;2;" red ";" green ";" blue "m" behind and the same with
// "38" in front, with the ends of the pieces that a glyph writes it in. Both are padded, so
// that a glyph is put together from copies of a fixed size.
struct ColourTexts {
  std::uint8_t size;                 // 12 to 19 bytes
  std::array<std::uint8_t, 7> ends;  // introducer, red, ";", green, ";", blue, "m"
  char background[24];
  char foreground[24];
};

ColourTexts colour_texts(Colour colour) {
  ColourTexts texts{};
  char* end = std::copy_n("\x1b[48;2;", 7, texts.background);
  std::size_t piece = 0;
  texts.ends[piece++] = 7;
  const std::uint8_t channels[] = {colour.red, colour.green, colour.blue};
  for (std::size_t c = 0; c < 3; ++c) {
    const std::string_view digits = grid::decimal_byte(channels[c]);
    end = std::copy(digits.begin(), digits.end(), end);
    texts.ends[piece++] = static_cast<std::uint8_t>(end - texts.background);
    *end++ = c < 2 ? ';' : 'm';
    texts.ends[piece++] = static_cast<std::uint8_t>(end - texts.background);
  }
  texts.size = static_cast<std::uint8_t>(end - texts.background);
  std::copy_n(texts.background, sizeof texts.background, texts.foreground);
  texts.foreground[2] = '3';
  return texts;
}

// The colour texts of the cell values of one frame, in a table indexed by the low bits of the
// value, so that a frame samples the ramp about once per distinct value.
class ColourCache {
 public:
  explicit ColourCache(std::uint64_t nb_state) : nb_state_(nb_state) {
    // A value that belongs to another slot marks a slot empty.
    for (std::uint64_t slot = 0; slot < slots; ++slot) value_[slot] = slot + 1;
  }

  const ColourTexts& texts(std::uint64_t value) {
    const std::uint64_t slot = value % slots;
    if (value_[slot] != value) {
      value_[slot] = value;
      texts_[slot] = colour_texts(colour(ramp_, value, nb_state_));
    }
    return texts_[slot];
  }

 private:
  static constexpr std::uint64_t slots = 1024;
  const Ramp ramp_ = spectral_ramp();
  const std::uint64_t nb_state_;
  std::array<std::uint64_t, slots> value_;  // apart, so that marking the slots empty is quick
  std::array<ColourTexts, slots> texts_;
};

// "▀", default foreground, default background: 13 bytes, padded.
constexpr char glyph_end[16] = "\u2580\x1b[39m\x1b[49m";
constexpr std::array<std::uint8_t, 3> glyph_end_piece_ends = {3, 8, 13};
constexpr std::size_t glyph_end_size = 13;
// The room that the copies of one glyph reach into: 19 + 19 + 16 bytes at most.
constexpr std::ptrdiff_t glyph_room = 64;

// The parts of a glyph, each copied in a fixed size; each returns where the next one goes.
char* copy_background(char* at, const ColourTexts& lower) {
  std::memcpy(at, lower.background, sizeof lower.background);
  return at + lower.size;
}
char* copy_foreground(char* at, const ColourTexts& upper) {
  std::memcpy(at, upper.foreground, sizeof upper.foreground);
  return at + upper.size;
}
char* copy_glyph_end(char* at) {
  std::memcpy(at, glyph_end, sizeof glyph_end);
  return at + glyph_end_size;
}

// A glyph that may not fit the sink's room goes in its pieces.
bool write_glyph(grid::Sink& sink, const ColourTexts& upper, const ColourTexts& lower) {
  return sink.write_pieces({lower.background, lower.size}, lower.ends) &&
         sink.write_pieces({upper.foreground, upper.size}, upper.ends) &&
         sink.write_pieces({glyph_end, glyph_end_size}, glyph_end_piece_ends);
}

// Every cell through index, each colour sampled afresh.
bool indexed_glyphs(const grid::Matrice<std::uint64_t>& mat, grid::Sink& sink) {
  const Ramp ramp = spectral_ramp();
  for (std::uint64_t y = 0; y < mat.hauteur; y += 2) {
    const std::uint64_t below = grid::checked_add(y, std::uint64_t{1});
    for (std::uint64_t x = 0; x < mat.largeur; ++x) {
      const ColourTexts upper = colour_texts(colour(ramp, mat.index(x, y), mat.nb_state));
      const ColourTexts lower = colour_texts(colour(ramp, mat.index(x, below), mat.nb_state));
      if (!write_glyph(sink, upper, lower)) return false;
    }
  }
  return true;
}

// Pairs of rows read straight from tableau, colours from the cache. Glyphs go straight into
// the sink's room while it has room for their copies; the one after them may not fit. (The
// lower cell's texts are used up before the upper cell's are looked up, which may take their
// place in the cache.)
bool cached_glyphs(const grid::Matrice<std::uint64_t>& mat, grid::Sink& sink) {
  const auto cache = std::make_unique<ColourCache>(mat.nb_state);
  for (std::uint64_t y = 0; y < mat.hauteur; y += 2) {
    const std::uint64_t* upper = mat.tableau.data() + y * mat.largeur;
    const std::uint64_t* lower = upper + mat.largeur;
    for (std::uint64_t x = 0; x < mat.largeur; ++x) {
      const std::span<char> room = sink.room();
      char* at = room.data();
      for (; x < mat.largeur && room.data() + room.size() - at >= glyph_room; ++x) {
        at = copy_background(at, cache->texts(lower[x]));
        at = copy_glyph_end(copy_foreground(at, cache->texts(upper[x])));
      }
      sink.advance(at);
      if (x == mat.largeur) break;
      const ColourTexts behind = cache->texts(lower[x]);
      if (!write_glyph(sink, cache->texts(upper[x]), behind)) return false;
    }
  }
  return true;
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
  if (!sink.write("\x1b[1;1H")) return false;
  // A grid made by new has whole pairs of rows; any other is left to index to refuse.
  if (mat.rectangular() && mat.hauteur % 2 == 0) return cached_glyphs(mat, sink);
  return indexed_glyphs(mat, sink);
}

}  // namespace heat
