#include "life/render.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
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

// The text of four glyphs, by the four glyphs' upper * 2 + lower, two bits each from the
// lowest; copied whole.
struct Quad {
  char text[16];
};

constexpr std::array<Quad, 256> quads = [] {
  std::array<Quad, 256> table{};
  for (unsigned index = 0; index < 256; ++index) {
    Quad& quad = table[index];
    std::size_t size = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned which = index >> (2 * k) & 3;
      for (std::size_t i = 0; i < glyph_sizes[which]; ++i) quad.text[size++] = glyphs[which][i];
    }
  }
  return table;
}();

// Eight cells of each row read as one word, whose bytes are the cells in order (a cell is 0
// or 1).
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t eight = 8;
constexpr std::ptrdiff_t eight_reach = 12 + sizeof(Quad);

// The sizes come from the cells, not from the table, so that the next glyphs need not wait
// for the table: a glyph takes 1 byte, and 2 more where a cell of it is live.
char* put_eight(char* at, const bool* upper, const bool* lower) {
  std::uint64_t up, down;
  std::memcpy(&up, upper, sizeof up);
  std::memcpy(&down, lower, sizeof down);
  const std::uint64_t marked = up | down;  // 1 in the byte of every glyph that is not a space
  if (marked == 0) {
    std::memcpy(at, "        ", eight);
    return at + eight;
  }
  const std::uint64_t counts = marked * 0x0101010101010101;  // byte k: glyphs 0 to k marked
  // Byte k of which (upper * 2 + lower of glyph k) times 2^(24 - 6k) lands at bit 24 + 2k, so
  // bits 24 to 31 and 56 to 63 of the product are the indices of the two quads. Every other
  // product lands on its own pair of bits below those or from bit 64 on: nothing carries.
  const std::uint64_t which = up << 1 | down;
  const std::uint64_t indices = which * 0x01041040;
  std::memcpy(at, &quads[indices >> 24 & 0xff], sizeof(Quad));
  std::memcpy(at + 4 + 2 * (counts >> 24 & 0xff), &quads[indices >> 56], sizeof(Quad));
  return at + eight + 2 * (counts >> 56);
}

// Pairs of rows read straight from tableau, the glyphs copied into the sink's room eight at a
// time, then the few that are left one at a time, four bytes for each.
bool direct_glyphs(const grid::Matrice<bool>& grid, grid::Sink& sink) {
  for (std::uint64_t y = 0; y < grid.hauteur; y += 2) {
    const bool* upper = grid.tableau.data() + y * grid.largeur;
    const bool* lower = upper + grid.largeur;
    const std::uint64_t eights = grid.largeur / eight;
    const auto copy_eight = [&](char* at, std::uint64_t k) {
      return put_eight(at, upper + eight * k, lower + eight * k);
    };
    // Glyph by glyph, each copied whole while four bytes fit the room.
    const auto write_eight = [&](grid::Sink& to, std::uint64_t k) {
      for (std::uint64_t x = eight * k; x < eight * (k + 1); ++x) {
        const std::span<char> room = to.room();
        const int which = (upper[x] ? 2 : 0) + (lower[x] ? 1 : 0);
        if (room.size() >= 4) {
          std::memcpy(room.data(), glyphs[which], 4);
          to.advance(room.data() + glyph_sizes[which]);
        } else if (!to.write(glyph(upper[x], lower[x]))) {
          return false;
        }
      }
      return true;
    };
    if (!grid::write_glyphs<eight_reach>(sink, eights, copy_eight, write_eight)) return false;
    const std::uint64_t done = eight * eights;
    const auto copy = [&](char* at, std::uint64_t i) {
      const int which = (upper[done + i] ? 2 : 0) + (lower[done + i] ? 1 : 0);
      std::memcpy(at, glyphs[which], 4);
      return at + glyph_sizes[which];
    };
    const auto write = [&](grid::Sink& to, std::uint64_t i) {
      return to.write(glyph(upper[done + i], lower[done + i]));
    };
    if (!grid::write_glyphs<4>(sink, grid.largeur - done, copy, write)) return false;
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
