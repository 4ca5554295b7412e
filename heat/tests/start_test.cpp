/*
 * Checks how heat::start turns a size in text columns and rows plus an argument list into a grid:
 * the argument at index 1 sets the limit, and the presence of another one decides between a
 * uniform and a random fill.
 */
#include "heat/start.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(Start, FirstArgumentGivesTheLimitAndCellsStartAtItsHalf) {
  struct Case {
    std::string text;
    std::uint64_t nb_state;
    std::uint64_t cell;
  };
  // The half rounds down, so 7 gives 3 and 1 gives 0; a leading plus or zeros leave the number
  // unchanged.
  for (const Case& c :
       {Case{"100", 100, 50}, Case{"+7", 7, 3}, Case{"007", 7, 3}, Case{"1", 1, 0}, Case{"0", 0, 0},
        Case{"18446744073709551615", 18446744073709551615u, 9223372036854775807u}}) {
    const auto mat = heat::start({3, 2}, {"brivasto", c.text});
    EXPECT_EQ(mat.largeur, 3u);
    // Two cell rows per text row: 2 become 4, hence 3 * 4 = 12 cells.
    EXPECT_EQ(mat.hauteur, 4u);
    EXPECT_EQ(mat.nb_state, c.nb_state) << c.text;
    ASSERT_EQ(mat.tableau.size(), 12u);
    for (std::uint64_t i = 0; i < 12; ++i) EXPECT_EQ(mat.tableau[i], c.cell) << c.text;
  }
}

TEST(Start, AnySecondArgumentAsksForRandomCellsBelowTheLimit) {
  // An empty string counts too: presence matters, not content.
  for (const Args& args : {Args{"brivasto", "10", "x"}, Args{"brivasto", "10", ""},
                           Args{"brivasto", "10", "a", "b", "c"}}) {
    const auto mat = heat::start({40, 20}, args);
    EXPECT_EQ(mat.nb_state, 10u);
    ASSERT_EQ(mat.tableau.size(), 1600u);
    std::set<std::uint64_t> seen;
    for (std::uint64_t i = 0; i < mat.tableau.size(); ++i) seen.insert(mat.tableau[i]);
    // The set is ordered, so its last element bounds every cell; the size assertion above ensures
    // there is one.
    EXPECT_LT(*seen.rbegin(), 10u) << args.size() << " arguments";
    // 1600 draws that all gave the half limit would mean no random fill happened.
    EXPECT_GT(seen.size(), 1u) << args.size() << " arguments";
  }
}

}  // namespace
