#include "heat/render.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "grid/fail.hpp"
#include "grid/glyphs.hpp"
#include "grid/lanes.hpp"
#include "grid/matrice.hpp"
#include "grid/sink.hpp"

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

// The decimal text of each channel byte followed by its separator, padded: ";" after red and
// green, "m" after blue. Copied whole, with the size of the digits in its last byte.
struct ChannelText {
  std::array<char, 7> text;
  std::uint8_t size;
};
static_assert(sizeof(ChannelText) == sizeof(std::uint64_t));

template <char separator>
constexpr std::array<ChannelText, 256> channel_texts() {
  std::array<ChannelText, 256> texts{};
  for (unsigned value = 0; value < 256; ++value) {
    ChannelText& entry = texts[value];
    std::size_t size = 0;
    if (value >= 100) entry.text[size++] = static_cast<char>('0' + value / 100);
    if (value >= 10) entry.text[size++] = static_cast<char>('0' + value / 10 % 10);
    entry.text[size++] = static_cast<char>('0' + value % 10);
    entry.text[size] = separator;
    entry.size = static_cast<std::uint8_t>(size);
  }
  return texts;
}

constexpr std::array<ChannelText, 256> before_semicolon = channel_texts<';'>();
constexpr std::array<ChannelText, 256> before_m = channel_texts<'m'>();

// The introducers, padded to eight bytes.
constexpr char background_introducer[8] = "\x1b[48;2;";
constexpr char foreground_introducer[8] = "\x1b[38;2;";
constexpr std::size_t introducer_size = 7;
// "▀", default foreground, default background: 13 bytes, padded.
constexpr char glyph_end[16] = "\u2580\x1b[39m\x1b[49m";
constexpr std::size_t glyph_end_size = 13;

// A sequence takes 19 bytes at most, and its copies reach 4 bytes further; those of a glyph
// reach over two sequences and the padded end.
constexpr std::ptrdiff_t sequence_size = 19;
constexpr std::ptrdiff_t sequence_reach = sequence_size + 4;
constexpr std::ptrdiff_t glyph_reach = 2 * sequence_size + sizeof glyph_end;
static_assert(sequence_size + sequence_reach <= glyph_reach);

// A colour as red | green << 8 | blue << 16.
std::uint8_t red(std::uint32_t colour) { return static_cast<std::uint8_t>(colour); }
std::uint8_t green(std::uint32_t colour) { return static_cast<std::uint8_t>(colour >> 8); }
std::uint8_t blue(std::uint32_t colour) { return static_cast<std::uint8_t>(colour >> 16); }

// Introducer, red ";" green ";" blue "m"; returns where the next piece goes. The places of
// the pieces are reckoned from at, not one from the other, so that the glyphs of a row do not
// wait for each other's sizes.
[[gnu::always_inline]] inline char* put_sequence(char* at, const char (&introducer)[8],
                                                 std::uint32_t colour) {
  const ChannelText& r = before_semicolon[red(colour)];
  const ChannelText& g = before_semicolon[green(colour)];
  const ChannelText& b = before_m[blue(colour)];
  const std::size_t green_at = introducer_size + r.size + 1;
  const std::size_t blue_at = green_at + g.size + 1;
  std::memcpy(at, introducer, sizeof introducer);
  std::memcpy(at + introducer_size, &r, sizeof r);
  std::memcpy(at + green_at, &g, sizeof g);
  std::memcpy(at + blue_at, &b, sizeof b);
  return at + (blue_at + b.size + 1);
}

[[gnu::always_inline]] inline char* put_glyph(char* at, std::uint32_t upper, std::uint32_t lower) {
  at = put_sequence(at, background_introducer, lower);
  at = put_sequence(at, foreground_introducer, upper);
  std::memcpy(at, glyph_end, sizeof glyph_end);
  return at + glyph_end_size;
}

// The ends of the pieces of a sequence that starts at start: introducer, red, ";", green,
// ";", blue, "m".
std::uint8_t* sequence_ends(std::uint8_t* ends, std::size_t start, std::uint32_t colour) {
  std::size_t end = start + introducer_size;
  *ends++ = static_cast<std::uint8_t>(end);
  for (const std::uint8_t channel : {red(colour), green(colour), blue(colour)}) {
    end += before_semicolon[channel].size;
    *ends++ = static_cast<std::uint8_t>(end);
    *ends++ = static_cast<std::uint8_t>(++end);
  }
  return ends;
}

// A glyph that may not fit the sink's room goes in its pieces.
bool write_glyph(grid::Sink& sink, std::uint32_t upper, std::uint32_t lower) {
  char text[glyph_reach];
  std::uint8_t ends[17];
  char* const behind = put_sequence(text, background_introducer, lower);
  char* const front = put_sequence(behind, foreground_introducer, upper);
  const auto at = [&text](const char* end) { return static_cast<std::size_t>(end - text); };
  std::uint8_t* end = sequence_ends(sequence_ends(ends, 0, lower), at(behind), upper);
  for (const std::size_t piece : {std::size_t{3}, std::size_t{8}, std::size_t{13}})
    *end++ = static_cast<std::uint8_t>(at(front) + piece);
  std::memcpy(front, glyph_end, sizeof glyph_end);
  return sink.write_pieces({text, at(front) + glyph_end_size}, ends);
}

std::uint32_t packed(Colour colour) {
  return std::uint32_t{colour.red} | std::uint32_t{colour.green} << 8 |
         std::uint32_t{colour.blue} << 16;
}

// Every cell through index, each colour sampled afresh.
bool indexed_glyphs(const grid::Matrice<std::uint64_t>& mat, grid::Sink& sink) {
  const Ramp ramp = spectral_ramp();
  for (std::uint64_t y = 0; y < mat.hauteur; y += 2) {
    const std::uint64_t below = grid::checked_add(y, std::uint64_t{1});
    for (std::uint64_t x = 0; x < mat.largeur; ++x) {
      const std::uint32_t upper = packed(colour(ramp, mat.index(x, y), mat.nb_state));
      const std::uint32_t lower = packed(colour(ramp, mat.index(x, below), mat.nb_state));
      if (!write_glyph(sink, upper, lower)) return false;
    }
  }
  return true;
}

// Pairs of rows read straight from tableau, a stretch of columns at a time: first the
// colours of the stretch, then its glyphs.
bool palette_glyphs(const grid::Matrice<std::uint64_t>& mat, grid::Sink& sink) {
  constexpr std::uint64_t stretch = 256;
  const Palette palette(mat.nb_state);
  std::uint32_t upper[stretch], lower[stretch];
  const auto copy = [&](char* at, std::uint64_t x) { return put_glyph(at, upper[x], lower[x]); };
  const auto write = [&](grid::Sink& to, std::uint64_t x) {
    return write_glyph(to, upper[x], lower[x]);
  };
  for (std::uint64_t y = 0; y < mat.hauteur; y += 2) {
    const std::uint64_t* row = mat.tableau.data() + y * mat.largeur;
    for (std::uint64_t x = 0; x < mat.largeur; x += stretch) {
      const std::uint64_t count = std::min(stretch, mat.largeur - x);
      palette.packed_colours(row + x, count, upper);
      palette.packed_colours(row + mat.largeur + x, count, lower);
      if (!grid::write_glyphs<glyph_reach>(sink, count, copy, write)) return false;
    }
  }
  return true;
}

// The background sequence of every value's colour, made once for a frame, by
// min(value, nb_state + 1): every value from nb_state + 1 on is drawn in the first stop, as
// its quotient is at least 1 (infinite where nb_state is 0), so it shares the colour of
// nb_state + 1. The foreground sequence differs in its third byte alone.
class Sequences {
 public:
  // The limits below which a frame takes a table, if it draws this many cells for each entry.
  static constexpr std::uint64_t limits = 4096;
  static constexpr std::uint64_t cells_per_entry = 8;

  explicit Sequences(std::uint64_t nb_state) : last_(nb_state + 1), entries_(nb_state + 2) {
    const Palette palette(nb_state);
    constexpr std::uint64_t stretch = 256;
    std::uint64_t values[stretch];
    std::uint32_t colours[stretch];
    for (std::uint64_t start = 0; start <= last_; start += stretch) {
      const std::uint64_t count = std::min(stretch, last_ + 1 - start);
      for (std::uint64_t i = 0; i < count; ++i) values[i] = start + i;
      palette.packed_colours(values, count, colours);
      for (std::uint64_t i = 0; i < count; ++i) {
        Entry& entry = entries_[start + i];
        char text[sequence_reach];
        const char* const end = put_sequence(text, background_introducer, colours[i]);
        entry.size = static_cast<std::uint8_t>(end - text);
        std::memcpy(entry.text, text, entry.size);
        entry.colour = colours[i];
      }
    }
  }

  // Introducer, red ";" green ";" blue "m" of value behind the glyph or in front of it;
  // returns where the next piece goes.
  char* put_background(char* at, std::uint64_t value) const {
    const Entry& entry = entries_[std::min(value, last_)];
    std::memcpy(at, &entry, sizeof entry);
    return at + entry.size;
  }
  char* put_foreground(char* at, std::uint64_t value) const {
    char* const end = put_background(at, value);
    at[2] = '3';
    return end;
  }

  std::uint32_t colour(std::uint64_t value) const {
    return entries_[std::min(value, last_)].colour;
  }

 private:
  // Copied whole: the bytes after the text land where the next piece goes.
  struct Entry {
    char text[sequence_size];
    std::uint8_t size;
    std::uint32_t colour;
  };
  static_assert(sequence_size + sizeof(Entry) <= glyph_reach);

  std::uint64_t last_;
  std::vector<Entry> entries_;
};

// Pairs of rows read straight from tableau, the sequences from the table.
bool table_glyphs(const grid::Matrice<std::uint64_t>& mat, grid::Sink& sink) {
  const Sequences sequences(mat.nb_state);
  for (std::uint64_t y = 0; y < mat.hauteur; y += 2) {
    const std::uint64_t* upper = mat.tableau.data() + y * mat.largeur;
    const std::uint64_t* lower = upper + mat.largeur;
    const auto copy = [&](char* at, std::uint64_t x) {
      at = sequences.put_foreground(sequences.put_background(at, lower[x]), upper[x]);
      std::memcpy(at, glyph_end, sizeof glyph_end);
      return at + glyph_end_size;
    };
    const auto write = [&](grid::Sink& to, std::uint64_t x) {
      return write_glyph(to, sequences.colour(upper[x]), sequences.colour(lower[x]));
    };
    if (!grid::write_glyphs<glyph_reach>(sink, mat.largeur, copy, write)) return false;
  }
  return true;
}

// Lanes of numbers, each computed as a number of its type on its own would be.
using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));
using Words = std::uint64_t __attribute__((vector_size(32)));
using Doubles = double __attribute__((vector_size(32)));
using HalfFloats = float __attribute__((vector_size(16)));
using HalfInts = std::int32_t __attribute__((vector_size(16)));

// Eight values to the nearest single-precision numbers (ties to even), as static_cast
// converts them. Below 2^52 a value is a double exactly: its bits under the exponent of 2^52,
// less 2^52. From 2^52 on, the value without its low 12 bits, with the lowest bit set when any
// of them was, is below 2^52 and keeps at least 40 significant bits: the bit that decides the
// rounding is among them, and the lowest one tells whether anything followed. So its nearest
// float times 2^12 is the value's.
[[gnu::always_inline]] inline void to_floats(const std::uint64_t* values, Floats& out) {
  HalfFloats halves[2];
#pragma GCC unroll 2
  for (std::size_t h = 0; h < 2; ++h) {
    Words v;
    std::memcpy(&v, values + 4 * h, sizeof v);
    const auto big = (v >> 52) != 0;
    const Words w = big ? (v >> 12) | (((v & 0xfff) != 0) & 1) : v;
    const Words bits = w | 0x4330000000000000;
    Doubles d;
    std::memcpy(&d, &bits, sizeof d);
    d = d - 0x1p52;
    const HalfFloats nearest = __builtin_convertvector(d, HalfFloats);
    halves[h] = __builtin_convertvector(big, HalfInts) ? nearest * 4096.0f : nearest;
  }
  out = __builtin_shufflevector(halves[0], halves[1], 0, 1, 2, 3, 4, 5, 6, 7);
}

// The entries of a table at the segments i. (The helpers pass lanes by reference: passed by
// value, they would be passed differently with AVX and without.)
[[gnu::always_inline]] inline void pick(const std::array<float, 16>& table, const Ints& i,
                                        Floats& out) {
  Floats low, high;
  std::memcpy(&low, table.data(), sizeof low);
  std::memcpy(&high, table.data() + 8, sizeof high);
  out = __builtin_shuffle(low, high, i);
}

// Where eight values fall on the ramp: s, and for 0 < s < 1 the segment i whose end is the
// first position not below s, and u within it.
struct EightSamples {
  Floats s;
  Ints i;
  Floats u;
};

[[gnu::always_inline]] inline void place(const Palette::Tables& tables,
                                         const std::array<float, 11>& position, float nb_state,
                                         const std::uint64_t* values, EightSamples& out) {
  Floats converted;
  to_floats(values, converted);
  const Floats r = converted / nb_state;
  const Floats s = (position[10] - r) + position[0];
  // Segment i counts the positions 1 to 9 below s, in three sums side by side.
  Ints counts[3] = {};
#pragma GCC unroll 9
  for (std::size_t k = 1; k < 10; ++k) counts[k % 3] -= s > position[k];
  const Ints i = counts[0] + counts[1] + counts[2];
  Floats start, width;
  pick(tables[0], i, start);
  pick(tables[1], i, width);
  out = {s, i, (s - start) / width};
}

// The packed colours of eight placed values, as sample and to_byte compute them.
[[gnu::always_inline]] inline void eight_colours(const Palette::Tables& tables,
                                                 const std::array<float, 11>& position,
                                                 std::uint32_t first, std::uint32_t last,
                                                 const EightSamples& at, std::uint32_t* out) {
  const Floats u = at.u;
  const Floats u2 = u * u;
  const Floats u3 = u2 * u;
  const Floats w0 = ((1.0f - 3.0f * u) + 3.0f * u2) - u3;
  const Floats w1 = (4.0f - 6.0f * u2) + 3.0f * u3;
  const Floats w2 = ((1.0f + 3.0f * u) + 3.0f * u2) - 3.0f * u3;
  // The control points, by point * 3 + channel. Neighbouring cells mostly lie in one
  // segment, whose points need not be picked lane by lane.
  Floats points[12];
  const std::int32_t first_segment = at.i[0];
  const Ints others = at.i ^ first_segment;
  std::int32_t differ = 0;
#pragma GCC unroll 8
  for (std::size_t lane = 0; lane < 8; ++lane) differ |= others[lane];
  if (differ == 0) {
#pragma GCC unroll 12
    for (std::size_t t = 0; t < 12; ++t)
      points[t] = Floats{} + tables[2 + t][static_cast<std::size_t>(first_segment)];
  } else {
#pragma GCC unroll 12
    for (std::size_t t = 0; t < 12; ++t) pick(tables[2 + t], at.i, points[t]);
  }
  const Floats zero{}, top = zero + 255.0f;
  Ints packed{};
#pragma GCC unroll 3
  for (std::size_t c = 0; c < 3; ++c) {
    const Floats* p = points + c;  // p[0], p[3], p[6], p[9]: the four points of channel c
    Floats sum = (w0 * p[0]) + (w1 * p[3]);
    sum = sum + (w2 * p[6]);
    sum = sum + (u3 * p[9]);
    sum = sum / 6.0f;
    // saturating_cast: 0 below 0 (or for not a number), 255 from 255 on, truncated between.
    Floats bytes = (255.0f * sum) + 0.5f;
    bytes = bytes > zero ? bytes : zero;
    bytes = bytes < top ? bytes : top;
    packed |= __builtin_convertvector(bytes, Ints) << static_cast<int>(8 * c);
  }
  const Floats s = at.s;
  packed = s >= position[10] ? Ints{} + static_cast<std::int32_t>(last) : packed;
  packed = s != s ? Ints{} : packed;
  packed = s <= position[0] ? Ints{} + static_cast<std::int32_t>(first) : packed;
  std::memcpy(out, &packed, sizeof packed);
}

// A block of values at a time, eight side by side, the last few padded; first where each
// value falls, then its colour, so that the samples of a block overlap in time. With AVX where
// the processor has it.
QUELMAR_WIDE_LANES void packed_colours_of(const Palette::Tables& tables,
                                          const std::array<float, 11>& position, float nb_state,
                                          std::uint32_t first, std::uint32_t last,
                                          const std::uint64_t* values, std::size_t count,
                                          std::uint32_t* out) {
  constexpr std::size_t block = 64;
  for (std::size_t start = 0; start < count; start += block) {
    const std::size_t size = std::min(block, count - start);
    const std::uint64_t* from = values + start;
    std::uint64_t padded[block];
    if (size % 8 != 0) {
      std::fill(std::copy_n(from, size, padded), padded + block, std::uint64_t{0});
      from = padded;
    }
    EightSamples samples[block / 8];
    std::uint32_t colours[block];
    std::uint32_t* const to = from == padded ? colours : out + start;
    for (std::size_t g = 0; g * 8 < size; ++g)
      place(tables, position, nb_state, from + 8 * g, samples[g]);
    for (std::size_t g = 0; g * 8 < size; ++g)
      eight_colours(tables, position, first, last, samples[g], to + 8 * g);
    if (to == colours) std::copy_n(colours, size, out + start);
  }
}

QUELMAR_WIDE_LANES void floats_of(const std::uint64_t* values, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; i += 8) {
    std::uint64_t eight[8] = {};
    std::copy_n(values + i, std::min<std::size_t>(8, count - i), eight);
    Floats converted;
    to_floats(eight, converted);
    for (std::size_t lane = 0; lane < 8 && i + lane < count; ++lane)
      out[i + lane] = converted[lane];
  }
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

Palette::Palette(std::uint64_t nb_state)
    : nb_state_(static_cast<float>(nb_state)), position_(spectral_ramp().position), tables_{} {
  const Ramp ramp = spectral_ramp();
  constexpr std::size_t last = 10;
  for (std::size_t i = 0; i < last; ++i) {
    tables_[0][i] = ramp.position[i];
    tables_[1][i] = ramp.position[i + 1] - ramp.position[i];
    for (std::size_t c = 0; c < 3; ++c) {
      const float p1 = ramp.channel[i][c];
      const float p2 = ramp.channel[i + 1][c];
      // Beyond the end stops the control points are reflected.
      const auto point = [this, i, c](std::size_t j) -> float& {
        return tables_[2 + 3 * j + c][i];
      };
      point(0) = i > 0 ? ramp.channel[i - 1][c] : (2.0f * p1) - p2;
      point(1) = p1;
      point(2) = p2;
      point(3) = i < last - 1 ? ramp.channel[i + 2][c] : (2.0f * p2) - p1;
    }
  }
  const auto bytes = [](const Channels& c) -> Colour {
    return {to_byte(c[0]), to_byte(c[1]), to_byte(c[2])};
  };
  first_ = packed(bytes(ramp.channel[0]));
  last_ = packed(bytes(ramp.channel[last]));
}

void Palette::packed_colours(const std::uint64_t* values, std::size_t count,
                             std::uint32_t* out) const {
  packed_colours_of(tables_, position_, nb_state_, first_, last_, values, count, out);
}

void to_floats(std::span<const std::uint64_t> values, std::span<float> out) {
  floats_of(values.data(), values.size(), out.data());
}

void Palette::colours(std::span<const std::uint64_t> values, std::span<Colour> out) const {
  std::vector<std::uint32_t> packed(values.size());
  packed_colours(values.data(), values.size(), packed.data());
  for (std::size_t i = 0; i < values.size(); ++i)
    out[i] = {red(packed[i]), green(packed[i]), blue(packed[i])};
}

bool fmt(const grid::Matrice<std::uint64_t>& mat, grid::Sink& sink) {
  if (!sink.write("\x1b[1;1H")) return false;
  // A grid made by new has whole pairs of rows; any other is left to index to refuse.
  if (!mat.rectangular() || mat.hauteur % 2 != 0) return indexed_glyphs(mat, sink);
  // A table of the sequences pays where the frame draws many cells for each entry.
  const std::uint64_t entries = mat.nb_state < Sequences::limits ? mat.nb_state + 2 : 0;
  if (entries > 0 && mat.tableau.size() >= entries * Sequences::cells_per_entry)
    return table_glyphs(mat, sink);
  return palette_glyphs(mat, sink);
}

}  // namespace heat
