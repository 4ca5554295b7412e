/*
 * Runs grid::valid_utf8 and grid::parse_decimal over tables of inputs placed at the edges of what
 * they accept. Each failure message carries the input, so the row can be found.
 */
#include "grid/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using grid::ParseError;

TEST(ValidUtf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The accepted texts reach up to the last code point, U+10FFFF. The refused ones include stray
  // continuation bytes, sequences cut short, overlong forms, a surrogate and values past that last
  // code point.
  for (const Case& c :
       {Case{"", true}, Case{"plain", true}, Case{"T\u2019Con", true}, Case{"\xc3\xa9", true},
        Case{"\xf0\x9f\x98\x80", true}, Case{"\xf4\x8f\xbf\xbf", true}, Case{"\xef\xbf\xbf", true},
        Case{"\x80", false}, Case{"\xc3", false}, Case{"\xc0\xaf", false}, Case{"\xc1\xbf", false},
        Case{"\xe0\x80\xaf", false}, Case{"\xed\xa0\x80", false}, Case{"\xf0\x80\x80\xaf", false},
        Case{"\xf4\x90\x80\x80", false}, Case{"\xf5\x80\x80\x80", false}, Case{"\xe2\x96", false},
        Case{"a\xffz", false}, Case{"\xe2\x28\xa1", false}})
    EXPECT_EQ(grid::valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(ParseDecimal, FollowsTheNumberSyntax) {
  constexpr std::uint64_t u64 = UINT64_MAX;
  // The limit is passed as a number and is itself accepted: 255 parses, 256 is too_large.
  constexpr std::uint64_t u8 = 255;
  struct Case {
    std::string text;
    std::uint64_t max;
    grid::Parsed expected;
  };
  // Digits are judged from left to right and the first error wins: "25a" is an invalid digit,
  // since 25 still fits when the letter comes. One leading plus is allowed, a minus never, not
  // even in "-0". Leading zeros do not count towards the size.
  const Case cases[] = {
      {"0", u64, {0, ParseError::none}},
      {"100", u64, {100, ParseError::none}},
      {"+7", u64, {7, ParseError::none}},
      {"007", u64, {7, ParseError::none}},
      {"+0004", u8, {4, ParseError::none}},
      {"18446744073709551615", u64, {UINT64_MAX, ParseError::none}},
      {"000000000000000000000018446744073709551615", u64, {UINT64_MAX, ParseError::none}},
      {"255", u8, {255, ParseError::none}},
      {"", u64, {0, ParseError::empty}},
      {"+", u64, {0, ParseError::invalid_digit}},
      {"-", u64, {0, ParseError::invalid_digit}},
      {"-1", u64, {0, ParseError::invalid_digit}},
      {"-0", u64, {0, ParseError::invalid_digit}},
      {"++1", u64, {0, ParseError::invalid_digit}},
      {"+-1", u64, {0, ParseError::invalid_digit}},
      {" 1", u64, {0, ParseError::invalid_digit}},
      {"1 ", u64, {0, ParseError::invalid_digit}},
      {"1e3", u64, {0, ParseError::invalid_digit}},
      {"0x10", u64, {0, ParseError::invalid_digit}},
      {"\xd9\xa1", u64, {0, ParseError::invalid_digit}},  // ARABIC-INDIC DIGIT ONE
      {"18446744073709551616", u64, {0, ParseError::too_large}},
      {"99999999999999999999", u64, {0, ParseError::too_large}},
      {"256", u8, {0, ParseError::too_large}},
      {"300", u8, {0, ParseError::too_large}},
      {"999z", u8, {0, ParseError::too_large}},  // too large before the letter is reached
      {"25a", u8, {0, ParseError::invalid_digit}},
  };
  for (const Case& c : cases) {
    const grid::Parsed parsed = grid::parse_decimal(c.text, c.max);
    EXPECT_EQ(parsed.error, c.expected.error) << '"' << c.text << '"';
    // The value is compared on errors too: it must be 0, not the part read so far.
    EXPECT_EQ(parsed.value, c.expected.value) << '"' << c.text << '"';
  }
}

}  // namespace
