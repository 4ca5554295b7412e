#pragma once
// Checks of command-line text that need nothing of the rest of the programs.

#include <cstdint>
#include <string_view>

namespace grid {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool valid_utf8(std::string_view text);

enum class ParseError { none, empty, invalid_digit, too_large };

struct Parsed {
  std::uint64_t value;
  ParseError error;
};

// Reads text as an unsigned decimal number no greater than max: at most one leading "+",
// then ASCII digits only. The first offending character from the left decides the error.
Parsed parse_decimal(std::string_view text, std::uint64_t max);

std::string_view describe(ParseError error);

}  // namespace grid
