#include "grid/screen.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(Sequences, AreTheTwentyBytesOfEachMode) {
  EXPECT_EQ(grid::start_sequence, "\x1b[?47h\x1b[?1049h\x1b[?25l");
  EXPECT_EQ(grid::start_sequence.size(), 20u);
  EXPECT_EQ(grid::restore_sequence, "\x1b[?1049l\x1b[?25h\x1b[?47l");
  EXPECT_EQ(grid::restore_sequence.size(), 20u);
}

TEST(Pacing, SleepsForTheRestOfThePeriodOnly) {
  struct Case {
    std::chrono::nanoseconds elapsed, period;
    std::optional<std::chrono::nanoseconds> pause;
  };
  for (const Case& c :
       {Case{20ms, 70ms, 50ms}, Case{30ms, 70ms, 40ms}, Case{70ms, 70ms, 0ns},
        Case{90ms, 70ms, std::nullopt}, Case{100ms, 70ms, std::nullopt}, Case{-5ms, 70ms, 70ms},
        Case{0ns, 0ns, 0ns}, Case{1ns, 0ns, std::nullopt}, Case{-1ns, 0ns, 0ns}})
    EXPECT_EQ(grid::pause_after(c.elapsed, c.period), c.pause) << c.elapsed.count();
}

}  // namespace
