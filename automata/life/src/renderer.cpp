#include "life/renderer.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "grid/glyphs.hpp"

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

// Pairs of rows read straight from tableau, the glyphs copied into the sink's room, four
// bytes for each.
bool direct_glyphs(const grid::Matrice<bool>& grid, grid::Sink& sink) {
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    const bool* upper = grid.tableau.data() + y * grid.largeur;
    const bool* lower = upper + grid.largeur;
    const auto copy = [&](char* at, std::uint64_t x) {
      const int which = (upper[x] ? 2 : 0) + (lower[x] ? 1 : 0);
      std::memcpy(at, glyphs[which], 4);
      return at + glyph_sizes[which];
    };
    const auto write = [&](grid::Sink& to, std::uint64_t x) {
      return to.write(glyph(upper[x], lower[x]));
    };
    if (!grid::write_glyphs<4>(sink, grid.largeur, copy, write)) return false;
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
