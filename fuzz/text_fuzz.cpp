// Checks valid_utf8 and parse_decimal against plain reference versions written another way:
// a decoder that builds each code point, and a parser that accumulates in 128 bits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "grid/text.hpp"

namespace {

// Decodes one code point after another and rejects overlong forms, surrogates and
// values past U+10FFFF once the code point is whole.
bool reference_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length;
    std::uint32_t point;
    if (lead < 0x80) {
      length = 1, point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < static_cast<std::size_t>(length)) return false;
    for (int k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((byte & 0xC0) != 0x80) return false;
      point = point << 6 | (byte & 0x3Fu);
    }
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length]) return false;
    if (point >= 0xD800 && point <= 0xDFFF) return false;
    if (point > 0x10FFFF) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

struct Expected {
  grid::ParseError error;
  std::uint64_t value;
};

// At most one "+", then digits; scanning from the left, the first character that is not a
// digit, or the first digit that takes the value past max, decides the fault.
Expected reference_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return {grid::ParseError::empty, 0};
  std::size_t i = text[0] == '+' ? 1 : 0;
  if (i == text.size()) return {grid::ParseError::invalid_digit, 0};
  unsigned __int128 value = 0;  // never past 10 * max + 9
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return {grid::ParseError::invalid_digit, 0};
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > max) return {grid::ParseError::too_large, 0};
  }
  return {grid::ParseError::none, static_cast<std::uint64_t>(value)};
}

[[noreturn]] void differ(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s differs from the reference on %zu bytes:", what, text.size());
  for (const char c : text) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

void check_decimal(std::string_view text, std::uint64_t max) {
  const grid::Parsed got = grid::parse_decimal(text, max);
  const Expected want = reference_decimal(text, max);
  if (got.error != want.error) differ(max == 255 ? "parse_decimal (8-bit)" : "parse_decimal", text);
  if (want.error == grid::ParseError::none && got.value != want.value)
    differ(max == 255 ? "parse_decimal's value (8-bit)" : "parse_decimal's value", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (grid::valid_utf8(text) != reference_utf8(text)) differ("valid_utf8", text);
  check_decimal(text, UINT64_MAX);
  check_decimal(text, UINT8_MAX);
  return 0;
}
