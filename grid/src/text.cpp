#include "grid/text.hpp"

namespace grid {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // Leads 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation
    // bytes, so they fall through to the rejection.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is invalid, and the check keeps the loop below
    // within the text.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      // Only the second byte has a narrowed range: E0 80 80 fails because 80 is below A0.
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

Parsed parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return {0, ParseError::empty};
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return {0, ParseError::invalid_digit};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, digit, &value) || value > max)
      return {0, ParseError::too_large};
  }
  return {value, ParseError::none};
}

std::string_view describe(ParseError error) {
  switch (error) {
    case ParseError::none:
      return "no error";
    case ParseError::empty:
      return "cannot parse a number from empty text";
    case ParseError::invalid_digit:
      return "invalid digit found in the text";
    case ParseError::too_large:
      return "number too large for the type";
  }
  return "unknown error";
}

}  // namespace grid
