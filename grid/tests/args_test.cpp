/*
 * Tests the command-line helpers, both the values they return and the way they stop. The death
 * tests run the failing call in a child process and match its exit status 101 and its message on
 * standard error.
 */
#include "grid/args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ArgumentsDeathTest, FaultsStopNamingTheirKind) {
  EXPECT_EQ(grid::parse_argument<std::uint8_t>("+255"), 255);
  // The largest 64-bit value must pass the overflow checks exactly at the limit.
  EXPECT_EQ(grid::parse_argument<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EXIT(grid::parse_argument<std::uint8_t>(""), testing::ExitedWithCode(101),
              "not a number from 0 to 255: cannot parse a number from empty text "
              "\\(grid/tests/args_test.cpp:[0-9]+:[0-9]+\\)");
  EXPECT_EXIT(grid::parse_argument<std::uint64_t>("1e3"), testing::ExitedWithCode(101),
              "from 0 to 18446744073709551615: invalid digit found in the text \\(grid/tests/");
  EXPECT_EXIT(grid::parse_argument<std::uint8_t>("256"), testing::ExitedWithCode(101),
              "number too large for the type \\(grid/tests/");
}

TEST(ArgumentsDeathTest, CollectsValidTextAndStopsOnAnythingElse) {
  const char* const good[] = {"prog", "4", "", "\u00e9t\u00e9"};
  const auto args = grid::collect_args(4, good);
  EXPECT_EQ(args, (std::vector<std::string>{"prog", "4", "", "\u00e9t\u00e9"}));
  // Comparing addresses shows that argument returns the stored entry and not a copy.
  EXPECT_EQ(&grid::argument(args, 3), &args[3]);

  const char* const bad[] = {"prog", "4", "x", "\xff"};
  // The place named is in args.cpp, because collect_args takes no caller location.
  EXPECT_EXIT(grid::collect_args(4, bad), testing::ExitedWithCode(101),
              "argument 3 of the command line is not valid UTF-8 \\(grid/src/args.cpp");
  // The byte C3 announces a two-byte sequence, but "o" cannot continue it.
  const char* const bad_name[] = {"pr\xc3og"};
  EXPECT_EXIT(grid::collect_args(1, bad_name), testing::ExitedWithCode(101), "argument 0 ");

  const std::vector<std::string> only_name{"prog"};
  // Here the caller's place is reported, and a single entry takes the singular word.
  EXPECT_EXIT(grid::argument(only_name, 1), testing::ExitedWithCode(101),
              "missing argument 1: the command line has 1 entry \\(grid/tests/args_test.cpp");
}

}  // namespace
