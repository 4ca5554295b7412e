#include "grid/sink.hpp"

#include <array>
#include <charconv>

namespace grid {

namespace {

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

bool write_number(Sink& sink, std::uint64_t value) {
  if (value < 256) return sink.write(decimal_byte(static_cast<std::uint8_t>(value)));
  char text[20];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return sink.write({text, static_cast<std::size_t>(end - text)});
}

bool StringSink::write_slow(std::string_view piece) {
  text.append(piece);
  return true;
}

bool FailingSink::write_slow(std::string_view piece) {
  if (writes++ >= fail_at_) return false;
  text.append(piece);
  return true;
}

}  // namespace grid
