#include "life/renderer.hpp"

#include <cstdint>
#include <string_view>

namespace life {

namespace {

std::string_view glyph(bool upper, bool lower) {
  if (upper) return lower ? "\u2588" : "\u2580";
  return lower ? "\u2584" : " ";
}

}  // namespace

bool fmt(const grid::Matrice<bool>& grid, grid::Sink& sink) {
  if (!sink.write("\x1b[1;1H")) return false;
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    const std::uint64_t below = grid::checked_add(y, std::uint64_t{1});
    for (std::uint64_t x = 0; x < grid.largeur; ++x) {
      if (!sink.write(glyph(grid.index(x, y), grid.index(x, below)))) return false;
    }
  }
  return true;
}

}  // namespace life
