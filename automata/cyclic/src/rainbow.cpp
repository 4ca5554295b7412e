/*
 * Draws one frame of a grid as half blocks, two rows of cells to a line of text. Both fmt
 * overloads go through frame, which writes the cursor move, asks its callable for the colours and
 * picks the coloured or the bare loop. The coloured loop turns a state into a colour, then into
 * SGR text kept for the rest of the frame, and sends three writes per glyph. A write that returns
 * false ends the frame at once, and that false travels back to the caller.
 */
#include "cyclic/rainbow.hpp"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "grid/args.hpp"
#include "grid/fail.hpp"

namespace cyclic {

namespace {

// The order matters, because nearest_basic scans from the top and keeps the first of equal
// distances. A background code is its foreground code plus 10.
constexpr std::array<BasicColour, 16> basic_palette{{
    {{0, 0, 0}, "30", "40"},
    {{205, 0, 0}, "31", "41"},
    {{0, 205, 0}, "32", "42"},
    {{205, 205, 0}, "33", "43"},
    {{0, 0, 238}, "34", "44"},
    {{205, 0, 205}, "35", "45"},
    {{0, 205, 205}, "36", "46"},
    {{229, 229, 229}, "37", "47"},
    {{127, 127, 127}, "90", "100"},
    {{255, 0, 0}, "91", "101"},
    {{0, 255, 0}, "92", "102"},
    {{255, 255, 0}, "93", "103"},
    {{92, 92, 255}, "94", "104"},
    {{255, 0, 255}, "95", "105"},
    {{0, 255, 255}, "96", "106"},
    {{255, 255, 255}, "97", "107"},
}};

// Moves the cursor to the top left without clearing, so a frame is drawn over the one before.
constexpr std::string_view home = "\x1b[1;1H";
constexpr std::string_view glyph = "\u2580";
constexpr std::string_view reset = "\x1b[0m";

// Below 0 gives 0 and above 1 gives 1; a NaN stays a NaN.
float clamp_unit(float value) {
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

// Adding 0.5 before the conversion rounds to the nearest step: 0.43 gives 109.65, then 110.15,
// then 110.
std::uint8_t eight_bits(float channel) {
  return grid::saturating_cast<std::uint8_t>(255.0f * clamp_unit(channel) + 0.5f);
}

// Subtracting the smaller from the larger keeps a difference within 0 to 255, so the sum is at
// most 3 * 255 * 255 = 195075.
unsigned squared_distance(Colour a, Colour b) {
  const auto term = [](std::uint8_t p, std::uint8_t q) {
    const unsigned difference = p > q ? unsigned{p} - q : unsigned{q} - p;
    return difference * difference;
  };
  return term(a.red, b.red) + term(a.green, b.green) + term(a.blue, b.blue);
}

// A value that is not UTF-8 counts as unset. The view points into the environment's own storage,
// so it must be used before the variable changes.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !grid::valid_utf8(value)) return std::nullopt;
  return value;
}

Colours process_colours() {
  // The static is initialised on the first call, so later changes to the environment or to
  // standard output have no effect.
  static const Colours colours{colour_wanted(variable("CLICOLOR_FORCE"), variable("NO_COLOR"),
                                             variable("CLICOLOR"), ::isatty(STDOUT_FILENO) == 1),
                               truecolor_announced(variable("COLORTERM"))};
  return colours;
}

// A short text assembled in place.
class Text {
 public:
  // The pieces together must fit the 40 bytes of text_. The longest text here opens a 24-bit
  // glyph: 2 + 16 + 1 + 16 + 1 = 36 bytes.
  Text& operator<<(std::string_view piece) {
    std::memcpy(text_ + size_, piece.data(), piece.size());
    size_ += piece.size();
    return *this;
  }
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[40];
  std::size_t size_ = 0;
};

// The SGR codes of every state met in one frame, made on first use, so that a frame samples
// the ramp at most 256 times however many cells it has.
class StateCodes {
 public:
  StateCodes(std::uint8_t nb_state, bool truecolor) : nb_state_(nb_state), truecolor_(truecolor) {}

  std::string_view foreground(std::uint8_t value) { return codes(value).foreground.view(); }
  std::string_view background(std::uint8_t value) { return codes(value).background.view(); }

 private:
  struct Codes {
    Text foreground;
    Text background;
  };

  // The views handed out point into entries_, which never moves, and a made entry is not
  // rewritten. The foreground of one state therefore stays valid while the background of another
  // is made.
  const Codes& codes(std::uint8_t value) {
    if (!known_[value]) {
      entries_[value] = make(state_colour(value, nb_state_));
      known_[value] = true;
    }
    return entries_[value];
  }

  Codes make(Colour colour) const {
    Codes codes;
    if (!truecolor_) {
      const BasicColour& basic = nearest_basic(colour);
      codes.foreground << basic.foreground;
      codes.background << basic.background;
      return codes;
    }
    Text channels;
    channels << grid::decimal_byte(colour.red) << ";" << grid::decimal_byte(colour.green) << ";"
             << grid::decimal_byte(colour.blue);
    codes.foreground << "38;2;" << channels.view();
    codes.background << "48;2;" << channels.view();
    return codes;
  }

  std::uint8_t nb_state_;
  bool truecolor_;
  std::array<bool, 256> known_{};
  std::array<Codes, 256> entries_;
};

// The opening text goes out as one piece, then the glyph, then the reset.
bool coloured_glyph(grid::Sink& sink, std::string_view foreground, std::string_view background) {
  Text opening;
  opening << "\x1b[" << background << ";" << foreground << "m";
  return sink.write(opening.view()) && sink.write(glyph) && sink.write(reset);
}

bool coloured_glyphs(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink, bool truecolor) {
  StateCodes codes(grid.nb_state, truecolor);
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    const std::uint64_t below = grid::checked_add(y, std::uint64_t{1});
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      // The upper cell takes the foreground because the glyph fills the upper half; the background
      // shows through below it.
      const std::string_view foreground = codes.foreground(grid.index(x, y));
      const std::string_view background = codes.background(grid.index(x, below));
      if (!coloured_glyph(sink, foreground, background)) return false;
    }
  }
  return true;
}

bool bare_glyphs(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink) {
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      if (!sink.write(glyph)) return false;
    }
  }
  return true;
}

// The colours are asked for only once the first glyph is due.
template <typename Decide>
bool frame(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink, Decide decide) {
  if (!sink.write(home)) return false;
  // An empty grid is a success with just the cursor move, and decide is not called, so the
  // environment stays unread.
  if (grid.largeur == 0 || grid.hauteur == 0) return true;
  const Colours colours = decide();
  return colours.on ? coloured_glyphs(grid, sink, colours.truecolor) : bare_glyphs(grid, sink);
}

}  // namespace

Colour state_colour(std::uint8_t value, std::uint8_t nb_state) {
  // For states below nb_state, t stays below 1, so the last state does not reach the end of the
  // ramp. State 0 of 4 has t = 0, s = 0.75, l = 0.35 and an angle of 20 degrees, which gives (110,
  // 64, 170).
  const float t = clamp_unit(static_cast<float>(value) / static_cast<float>(nb_state));
  const float d = std::fabs(t - 0.5f);
  const float h = 360.0f * t - 100.0f;
  const float s = 1.5f - 1.5f * d;
  const float l = 0.8f - 0.9f * d;
  const float a = (h + 120.0f) * 0.017453292f;
  const float m = (l * s) * (1.0f - l);
  const float c = std::cos(a);
  const float n = std::sin(a);
  const float red = l - m * (0.14861f * c - 1.78277f * n);
  const float green = l - m * (0.29227f * c + 0.90649f * n);
  const float blue = l + m * (1.97294f * c);
  return {eight_bits(red), eight_bits(green), eight_bits(blue)};
}

// For (110, 64, 170) the grey 127 entry wins with 289 + 3969 + 1849 = 6107, ahead of (92, 92, 255)
// with 8333. The reference is into the static palette and stays valid.
const BasicColour& nearest_basic(Colour colour) {
  const BasicColour* nearest = &basic_palette[0];
  unsigned least = squared_distance(colour, nearest->rgb);
  for (const BasicColour& entry : basic_palette) {
    const unsigned distance = squared_distance(colour, entry.rgb);
    if (distance < least) {
      least = distance;
      nearest = &entry;
    }
  }
  return *nearest;
}

bool colour_wanted(std::optional<std::string_view> clicolor_force,
                   std::optional<std::string_view> no_color,
                   std::optional<std::string_view> clicolor, bool terminal) {
  // The order of the tests is the precedence: a forcing value beats NO_COLOR, which counts even
  // when empty, and both beat CLICOLOR and the terminal test.
  if (clicolor_force && *clicolor_force != "0") return true;
  if (no_color) return false;
  if (clicolor && *clicolor == "0") return false;
  return terminal;
}

bool truecolor_announced(std::optional<std::string_view> colorterm) {
  return colorterm && (*colorterm == "truecolor" || *colorterm == "24bit");
}

bool fmt(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink, Colours colours) {
  return frame(grid, sink, [colours] { return colours; });
}

bool fmt(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink) {
  return frame(grid, sink, process_colours);
}

}  // namespace cyclic
