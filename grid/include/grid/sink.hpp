#pragma once
// Text sinks that the renderers write a frame into, piece by piece.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace grid {

// A sink takes pieces of text. A sink with room of its own ([next_, end_)) takes a piece that
// fits with a copy; everything else goes through write_slow.
class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Writes one piece; false when the write failed.
  bool write(std::string_view piece) {
    if (piece.size() <= static_cast<std::size_t>(end_ - next_) && !piece.empty()) {
      std::memcpy(next_, piece.data(), piece.size());
      next_ += piece.size();
      if (next_[-1] == '\n') end_ = next_;  // the next piece must see the line break
      return true;
    }
    return write_slow(piece);
  }

  // Writes a short text without line breaks as the pieces that end at ends (in order, the
  // last at text.size()), leaving the sink as one write of each piece would, with the pieces
  // that fit the room in one copy.
  bool write_pieces(std::string_view text, std::span<const std::uint8_t> ends);

  // The sink's own free room: pieces without a line break copied straight in there, one after
  // the other while they fit, then advance(end of the last), leave the sink as writing each of
  // them would. Empty where the sink keeps no room of its own.
  std::span<char> room() { return {next_, static_cast<std::size_t>(end_ - next_)}; }
  void advance(char* end) { next_ = end; }

 protected:
  ~Sink() = default;
  virtual bool write_slow(std::string_view piece) = 0;

  char* next_ = nullptr;
  char* end_ = nullptr;
};

// Gathers pieces in a buffer of its own by the three rules of standard output: (1) a buffer
// that ends in a line break is written out first; (2) a piece that fits in the free space is
// appended; (3) otherwise the buffer is written out and the piece appended, or written
// straight through when it is at least as long as the whole buffer. What a write-out does with
// the bytes is the derived sink's own.
class BufferedSink : public Sink {
 public:
  std::size_t buffered() const { return static_cast<std::size_t>(next_ - buffer_); }
  std::string_view pending() const { return {buffer_, buffered()}; }

  // Writes out the whole buffer, which is empty afterwards even when that failed; false when
  // it failed.
  bool write_out();

 protected:
  BufferedSink(char* buffer, std::size_t size) : buffer_(buffer), size_(size) { reset_room(); }
  ~BufferedSink() = default;

  // Sends bytes on, all of them; false when that failed. Never called with nothing.
  virtual bool send(std::string_view bytes) = 0;

 private:
  bool write_slow(std::string_view piece) final;
  void reset_room() {
    next_ = buffer_;
    end_ = buffer_ + size_;
  }

  char* buffer_;
  std::size_t size_;
};

// Writes value in decimal, without sign or leading zeros, as one piece.
bool write_number(Sink& sink, std::uint64_t value);

// The decimal text of a value in [0, 256).
std::string_view decimal_byte(std::uint8_t value);

}  // namespace grid
