/*
 * Checks how the cyclic program turns its command line and the terminal's size into a first grid.
 * The first argument after the program name is parsed as the number of states, and the mere
 * presence of a second one replaces the all-zero grid with random states. Bad input ends the
 * process, so those cases run in child processes and are recognised by exit code and message.
 */
#include "cyclic/start.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Gives 80 by 48 cells, since a text row holds two cell rows.
constexpr grid::TerminalSize size{80, 24};

TEST(CyclicStart, TheFirstArgumentGivesTheStatesAndEveryCellStartsAtZero) {
  struct Case {
    std::string text;
    std::uint8_t nb_state;
  };
  // One plus sign and leading zeros are accepted. Zero states are accepted as well, as long as no
  // random grid is asked for.
  for (const Case& c : {Case{"4", 4}, Case{"+4", 4}, Case{"0004", 4}, Case{"255", 255},
                        Case{"1", 1}, Case{"0", 0}, Case{"+007", 7}}) {
    const auto a = cyclic::start(size, {"quelmar-cyclic", c.text});
    EXPECT_EQ(a.nb_state, c.nb_state) << c.text;
    EXPECT_EQ(a.largeur, 80u);
    EXPECT_EQ(a.hauteur, 48u);
    ASSERT_EQ(a.tableau.size(), 80u * 48u);
    // Asserting stops at the first wrong cell instead of reporting up to 3840 of them.
    for (std::uint64_t i = 0; i < a.tableau.size(); ++i) ASSERT_EQ(a.tableau[i], 0) << c.text;
  }
}

TEST(CyclicStart, ASecondArgumentOfAnyTextAsksForRandomStates) {
  for (const Args& args : {Args{"quelmar-cyclic", "4", "x"}, Args{"quelmar-cyclic", "4", ""},
                           Args{"quelmar-cyclic", "4", "x", "y", "z"}}) {
    const auto a = cyclic::start(size, args);
    std::set<int> states;
    for (std::uint64_t i = 0; i < a.tableau.size(); ++i) states.insert(a.tableau[i]);
    // Among 3840 evenly drawn cells a missing state is practically impossible. Equality also rules
    // out 4, so the upper bound is exclusive.
    EXPECT_EQ(states, (std::set<int>{0, 1, 2, 3})) << args.size() << " arguments";
  }
}

TEST(CyclicStartDeathTest, AMissingOrBadNumberStops) {
  struct Case {
    Args args;
    std::string diagnostic;
  };
  // The diagnostics are regular expressions, hence the escaped parentheses; the line and column
  // numbers are left open.
  const std::string place = " \\(automata/cyclic/src/start.cpp:[0-9]+:[0-9]+\\)";
  const std::string invalid = "not a number from 0 to 255: invalid digit found in the text";
  const std::string too_large = "not a number from 0 to 255: number too large for the type";
  // Digits are read from the left, so "999x" is too large before its x is reached, while "25x"
  // still fits and fails on the x. In the last case 0 parses, but there is no state to draw from.
  const Case cases[] = {
      {{"quelmar-cyclic"}, "missing argument 1: the command line has 1 entry" + place},
      {{"quelmar-cyclic", ""}, "cannot parse a number from empty text" + place},
      {{"quelmar-cyclic", "+"}, invalid + place},
      {{"quelmar-cyclic", "-"}, invalid + place},
      {{"quelmar-cyclic", "-4"}, invalid + place},
      {{"quelmar-cyclic", " 4"}, invalid + place},
      {{"quelmar-cyclic", "4 "}, invalid + place},
      {{"quelmar-cyclic", "++4"}, invalid + place},
      {{"quelmar-cyclic", "25x"}, invalid + place},
      {{"quelmar-cyclic", "256"}, too_large + place},
      {{"quelmar-cyclic", "999x"}, too_large + place},
      {{"quelmar-cyclic", "0", "x"}, "empty range"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(cyclic::start(size, c.args), testing::ExitedWithCode(101), c.diagnostic)
        << (c.args.size() > 1 ? c.args[1] : "no argument");
  }
}

}  // namespace
