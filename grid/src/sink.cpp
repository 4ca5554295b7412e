#include "grid/sink.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>

namespace grid {

namespace {

// Decimal texts of all byte values, built at compile time. Each value owns three characters, so 42
// starts at index 126 and has length 2.
struct ByteTexts {
  std::array<char, 256 * 3> digits{};
  std::array<std::uint8_t, 256> length{};

  constexpr ByteTexts() {
    for (unsigned value = 0; value < 256; ++value) {
      char* text = &digits[value * 3];
      if (value >= 100) {
        text[0] = static_cast<char>('0' + value / 100);
        text[1] = static_cast<char>('0' + value / 10 % 10);
        text[2] = static_cast<char>('0' + value % 10);
        length[value] = 3;
      } else if (value >= 10) {
        text[0] = static_cast<char>('0' + value / 10);
        text[1] = static_cast<char>('0' + value % 10);
        length[value] = 2;
      } else {
        text[0] = static_cast<char>('0' + value);
        length[value] = 1;
      }
    }
  }
};

constexpr ByteTexts byte_texts;

}  // namespace

std::string_view decimal_byte(std::uint8_t value) {
  return {&byte_texts.digits[value * 3u], byte_texts.length[value]};
}

// A sink with room left holds no line break at its end, so an empty piece changes nothing
// there.
bool Sink::write_pieces(std::string_view text, std::span<const std::uint8_t> ends) {
  assert(text.find('\n') == std::string_view::npos);
  assert(ends.empty() ? text.empty() : ends.back() == text.size());
  // The whole text fits, so one copy does the work of all the pieces.
  if (text.size() <= static_cast<std::size_t>(end_ - next_) && !text.empty()) {
    std::memcpy(next_, text.data(), text.size());
    next_ += text.size();
    return true;
  }
  std::size_t done = 0;
  for (auto piece = ends.begin(); piece != ends.end();) {
    const auto room = static_cast<std::size_t>(end_ - next_);
    // Finds the first piece that no longer fits. With ends 3, 5, 9 and room for 6, the pieces up
    // to 5 are copied together and the last goes through write. Zero room is kept apart because
    // even an empty piece must then reach write_slow, which may have a line break to write out.
    const auto fitting = room == 0 ? piece : std::upper_bound(piece, ends.end(), done + room);
    if (fitting == piece) {
      if (!write(text.substr(done, *piece - done))) return false;
      done = *piece++;
      continue;
    }
    const std::size_t size = fitting[-1] - done;
    if (size > 0) std::memcpy(next_, text.data() + done, size);
    next_ += size;
    done = fitting[-1];
    piece = fitting;
  }
  return true;
}

bool write_number(Sink& sink, std::uint64_t value) {
  if (value < 256) return sink.write(decimal_byte(static_cast<std::uint8_t>(value)));
  // Twenty characters hold the largest 64-bit value, 18446744073709551615.
  char text[20];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return sink.write({text, static_cast<std::size_t>(end - text)});
}

bool BufferedSink::write_out() {
  const std::string_view bytes = pending();
  reset_room();  // a failed write-out drops what it could not send
  return bytes.empty() || send(bytes);
}

bool BufferedSink::write_slow(std::string_view piece) {
  if (buffered() > 0 && next_[-1] == '\n' && !write_out()) return false;
  if (piece.size() > size_ - buffered()) {
    if (!write_out()) return false;
    if (piece.size() >= size_) return send(piece);
  }
  if (!piece.empty()) std::memcpy(next_, piece.data(), piece.size());
  next_ += piece.size();
  end_ = (piece.empty() || piece.back() != '\n') ? buffer_ + size_ : next_;
  return true;
}

}  // namespace grid
