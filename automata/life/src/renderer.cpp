#include "life/renderer.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace life {

namespace {

// The glyphs by upper cell * 2 + lower cell, padded to four bytes.
constexpr char glyphs[4][4] = {" ", "\u2584", "\u2580", "\u2588"};
constexpr std::size_t glyph_sizes[4] = {1, 3, 3, 3};

std::string_view glyph(bool upper, bool lower) {
  const int which = (upper ? 2 : 0) + (lower ? 1 : 0);
  return {glyphs[which], glyph_sizes[which]};
}

// Every cell through index.
bool indexed_glyphs(const grid::Matrice<bool>& grid, grid::Sink& sink) {
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    const std::uint64_t below = grid::checked_add(y, std::uint64_t{1});
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      if (!sink.write(glyph(grid.index(x, y), grid.index(x, below)))) return false;
    }
  }
  return true;
}

// Pairs of rows read straight from tableau. Glyphs go straight into the sink's room, four
// bytes copied for each, while it has room for that; the one after them may not fit.
bool direct_glyphs(const grid::Matrice<bool>& grid, grid::Sink& sink) {
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    const bool* upper = grid.tableau.data() + y * grid.largeur;
    const bool* lower = upper + grid.largeur;
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      const std::span<char> room = sink.room();
      char* at = room.data();
      for (; x < grid.largeur && room.data() + room.size() - at >= 4; ++x) {
        const int which = (upper[x] ? 2 : 0) + (lower[x] ? 1 : 0);
        std::memcpy(at, glyphs[which], 4);
        at += glyph_sizes[which];
      }
      sink.advance(at);
      if (x == grid.largeur) break;
      if (!sink.write(glyph(upper[x], lower[x]))) return false;
    }
  }
  return true;
}

}  // namespace

bool fmt(const grid::Matrice<bool>& grid, grid::Sink& sink) {
  if (!sink.write("\x1b[1;1H")) return false;
  if (grid.rectangular() && grid.hauteur % 2 == 0) return direct_glyphs(grid, sink);
  return indexed_glyphs(grid, sink);
}

}  // namespace life
