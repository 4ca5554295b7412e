#pragma once
// The glyphs of one text row, copied straight into a sink's free room.

#include <cstddef>
#include <cstdint>
#include <span>

#include "grid/sink.hpp"

namespace grid {

// Writes the glyphs 0 to count - 1 of a row. copy(at, x) puts the text of glyph x at at and
// returns where it ends; it may write up to reach bytes, padding included. write(sink, x)
// writes glyph x as its pieces, for the glyph that meets the end of the room. False as soon as
// a write fails.
//
// No piece of a glyph holds a line break. So a sink appends every piece that fits its room,
// and copying whole glyphs one after the other while their copies fit, then advancing past
// them, leaves the sink exactly as writing each of their pieces would.
template <std::ptrdiff_t reach, typename Copy, typename Write>
bool write_glyphs(Sink& sink, std::uint64_t count, Copy copy, Write write) {
  for (std::uint64_t x = 0; x < count; ++x) {
    const std::span<char> room = sink.room();
    char* at = room.data();
    char* const end = room.data() + room.size();
    for (; x < count && end - at >= reach; ++x) at = copy(at, x);
    sink.advance(at);
    if (x == count) break;
    if (!write(sink, x)) return false;
  }
  return true;
}

}  // namespace grid
