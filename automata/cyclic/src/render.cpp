#include "cyclic/render.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "grid/args.hpp"
#include "grid/fail.hpp"
#include "grid/glyphs.hpp"

namespace cyclic {

namespace {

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

constexpr std::string_view home = "\x1b[1;1H";
constexpr std::string_view glyph = "\u2580";
constexpr std::string_view reset = "\x1b[0m";

// Below 0 gives 0 and above 1 gives 1; a NaN stays a NaN.
float clamp_unit(float value) {
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

std::uint8_t eight_bits(float channel) {
  return grid::saturating_cast<std::uint8_t>(255.0f * clamp_unit(channel) + 0.5f);
}

unsigned squared_distance(Colour a, Colour b) {
  const auto term = [](std::uint8_t p, std::uint8_t q) {
    const unsigned difference = p > q ? unsigned{p} - q : unsigned{q} - p;
    return difference * difference;
  };
  return term(a.red, b.red) + term(a.green, b.green) + term(a.blue, b.blue);
}

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !grid::valid_utf8(value)) return std::nullopt;
  return value;
}

Colours process_colours() {
  static const Colours colours{colour_wanted(variable("CLICOLOR_FORCE"), variable("NO_COLOR"),
                                             variable("CLICOLOR"), ::isatty(STDOUT_FILENO) == 1),
                               truecolor_announced(variable("COLORTERM"))};
  return colours;
}

// A short text assembled in place.
class Text {
 public:
  explicit Text(char* start) : start_(start), end_(start) {}
  Text& operator<<(std::string_view piece) {
    end_ = std::copy(piece.begin(), piece.end(), end_);
    return *this;
  }
  std::uint8_t size() const { return static_cast<std::uint8_t>(end_ - start_); }

 private:
  char* start_;
  char* end_;
};

// A coloured glyph goes out in three pieces: the opening up to "m", the glyph and the reset.
bool write_glyph(grid::Sink& sink, std::string_view text) {
  const auto size = static_cast<std::uint8_t>(text.size());
  const std::uint8_t ends[] = {static_cast<std::uint8_t>(size - glyph.size() - reset.size()),
                               static_cast<std::uint8_t>(size - reset.size()), size};
  return sink.write_pieces(text, ends);
}

// The 24-bit texts of every state: "\x1b[48;2;" red ";" green ";" blue ";" for the lower cell
// and "38;2;" red ";" green ";" blue "m▀\x1b[0m" for the upper, each padded, so that a glyph
// is two copies of a fixed size.
class TruecolorTexts {
 public:
  static constexpr std::ptrdiff_t glyph_room = 64;  // the copies reach 19 + 32 bytes at most

  explicit TruecolorTexts(std::uint8_t nb_state) : nb_state_(nb_state) {
    for (unsigned value = 0; value < 256; ++value) {
      const Colour colour = state_colour(static_cast<std::uint8_t>(value), nb_state);
      Entry& entry = entries_[value];
      Text background(entry.background);
      Text foreground(entry.foreground);
      const auto channels = [colour](Text& text) {
        text << grid::decimal_byte(colour.red) << ";" << grid::decimal_byte(colour.green) << ";"
             << grid::decimal_byte(colour.blue);
      };
      channels(background << "\x1b[48;2;");
      channels(foreground << "38;2;");
      background << ";";
      foreground << "m" << glyph << reset;
      entry.background_size = background.size();
      entry.foreground_size = foreground.size();
    }
  }

  std::uint8_t nb_state() const { return nb_state_; }

  // Returns where the next glyph goes.
  char* copy_glyph(char* at, std::uint8_t upper, std::uint8_t lower) const {
    const Entry& behind = entries_[lower];
    std::memcpy(at, behind.background, sizeof behind.background);
    at += behind.background_size;
    const Entry& front = entries_[upper];
    std::memcpy(at, front.foreground, sizeof front.foreground);
    return at + front.foreground_size;
  }

  bool write_glyph(grid::Sink& sink, std::uint8_t upper, std::uint8_t lower) const {
    char text[glyph_room];
    const char* end = copy_glyph(text, upper, lower);
    return cyclic::write_glyph(sink, {text, static_cast<std::size_t>(end - text)});
  }

 private:
  struct alignas(64) Entry {
    char background[24];
    char foreground[32];
    std::uint8_t background_size;
    std::uint8_t foreground_size;
  };

  std::uint8_t nb_state_;
  std::array<Entry, 256> entries_;
};

// The basic-colour glyphs: the whole text of the glyph for each pair of a background and a
// foreground entry of the palette, and each state's entry.
class BasicTexts {
 public:
  static constexpr std::ptrdiff_t glyph_room = 16;  // a glyph takes 15 or 16 bytes

  explicit BasicTexts(std::uint8_t nb_state) : nb_state_(nb_state) {
    for (unsigned value = 0; value < 256; ++value) {
      const BasicColour& basic =
          nearest_basic(state_colour(static_cast<std::uint8_t>(value), nb_state));
      entry_[value] = static_cast<std::uint8_t>(&basic - basic_palette.data());
    }
    for (std::size_t behind = 0; behind < 16; ++behind) {
      for (std::size_t front = 0; front < 16; ++front) {
        Glyph& pair = glyphs_[behind * 16 + front];
        Text text(pair.text);
        text << "\x1b[" << basic_palette[behind].background << ";"
             << basic_palette[front].foreground << "m" << glyph << reset;
        pair.size = text.size();
      }
    }
  }

  std::uint8_t nb_state() const { return nb_state_; }

  char* copy_glyph(char* at, std::uint8_t upper, std::uint8_t lower) const {
    const Glyph& pair = glyphs_[entry_[lower] * 16u + entry_[upper]];
    std::memcpy(at, pair.text, sizeof pair.text);
    return at + pair.size;
  }

  bool write_glyph(grid::Sink& sink, std::uint8_t upper, std::uint8_t lower) const {
    const Glyph& pair = glyphs_[entry_[lower] * 16u + entry_[upper]];
    return cyclic::write_glyph(sink, {pair.text, pair.size});
  }

 private:
  struct Glyph {
    char text[16];
    std::uint8_t size;
  };

  std::uint8_t nb_state_;
  std::array<std::uint8_t, 256> entry_;
  std::array<Glyph, 256> glyphs_;
};

// The texts stay from frame to frame, and are made anew only for another number of states.
// A plain pointer rather than an owning one: a thread_local with a destructor makes the C
// library register a handler for the thread's exit at first use, an allocation of its own
// that would abort the program when refused. A thread's last texts outlive it.
template <typename Texts>
const Texts& texts_for(std::uint8_t nb_state) {
  thread_local Texts* texts = nullptr;
  if (texts == nullptr || texts->nb_state() != nb_state) {
    delete texts;
    texts = nullptr;
    texts = new Texts(nb_state);
  }
  return *texts;
}

// Every cell through index.
template <typename Texts>
bool indexed_glyphs(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink, const Texts& texts) {
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    const std::uint64_t below = grid::checked_add(y, std::uint64_t{1});
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      if (!texts.write_glyph(sink, grid.index(x, y), grid.index(x, below))) return false;
    }
  }
  return true;
}

// Pairs of rows read straight from tableau, the glyphs copied into the sink's room.
template <typename Texts>
bool coloured_glyphs(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink) {
  const Texts& texts = texts_for<Texts>(grid.nb_state);
  if (!grid.rectangular() || grid.hauteur % 2 != 0) return indexed_glyphs(grid, sink, texts);
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    const std::uint8_t* upper = grid.tableau.data() + y * grid.largeur;
    const std::uint8_t* lower = upper + grid.largeur;
    const auto copy = [&](char* at, std::uint64_t x) {
      return texts.copy_glyph(at, upper[x], lower[x]);
    };
    const auto write = [&](grid::Sink& to, std::uint64_t x) {
      return texts.write_glyph(to, upper[x], lower[x]);
    };
    if (!grid::write_glyphs<Texts::glyph_room>(sink, grid.largeur, copy, write)) return false;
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
  if (grid.largeur == 0 || grid.hauteur == 0) return true;
  const Colours colours = decide();
  if (!colours.on) return bare_glyphs(grid, sink);
  return colours.truecolor ? coloured_glyphs<TruecolorTexts>(grid, sink)
                           : coloured_glyphs<BasicTexts>(grid, sink);
}

}  // namespace

Colour state_colour(std::uint8_t value, std::uint8_t nb_state) {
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
