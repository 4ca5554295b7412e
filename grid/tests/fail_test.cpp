#include "grid/fail.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "grid/screen.hpp"
#include "grid/stream.hpp"
#include "testing/stopping.hpp"

namespace {

using e2e::run_stopping;

template <typename T>
constexpr T max_of = std::numeric_limits<T>::max();
template <typename T>
constexpr T min_of = std::numeric_limits<T>::min();

TEST(CheckedArithmetic, GivesTheResultWhenItFits) {
  EXPECT_EQ(grid::checked_add(max_of<std::uint64_t> - 1, std::uint64_t{1}), max_of<std::uint64_t>);
  EXPECT_EQ(grid::checked_sub(min_of<std::int64_t> + 1, std::int64_t{1}), min_of<std::int64_t>);
  // 2^31 times 2^32 is 2^63, which still fits in 64 unsigned bits.
  EXPECT_EQ(grid::checked_mul(std::uint64_t{1} << 31, std::uint64_t{1} << 32),
            std::uint64_t{1} << 63);
  EXPECT_EQ(grid::checked_add(std::int8_t{7}, std::int8_t{1}), 8);
}

// The anchored pattern in the first case checks the entire line, from program name to newline; the
// others check only the operands and place.
TEST(CheckedArithmeticDeathTest, OverflowStopsNamingTheOperandsAndTheCaller) {
  EXPECT_EXIT((void)grid::checked_add(max_of<std::uint64_t>, std::uint64_t{1}),
              testing::ExitedWithCode(101),
              "^[^ ]+: arithmetic overflow in 18446744073709551615 \\+ 1 "
              "\\(grid/tests/fail_test.cpp:[0-9]+:[0-9]+\\)\n$");
  EXPECT_EXIT((void)grid::checked_sub(std::uint8_t{0}, std::uint8_t{1}),
              testing::ExitedWithCode(101), "overflow in 0 - 1 \\(grid/tests/fail_test.cpp");
  // The product lies far below the smallest signed 64-bit value, so this overflows downwards.
  EXPECT_EXIT((void)grid::checked_mul(max_of<std::int64_t>, std::int64_t{-2}),
              testing::ExitedWithCode(101), "overflow in 9223372036854775807 \\* -2 ");
  // Operands of eight bits must be printed as numbers and not as characters.
  EXPECT_EXIT((void)grid::checked_add(std::int8_t{127}, std::int8_t{1}),
              testing::ExitedWithCode(101), "overflow in 127 \\+ 1 ");
}

TEST(CheckedArithmeticDeathTest, DistinctChecksReportDistinctPlaces) {
  const auto first =
      run_stopping([] { (void)grid::checked_add(max_of<std::uint64_t>, std::uint64_t{1}); });
  const auto second =
      run_stopping([] { (void)grid::checked_add(max_of<std::uint64_t>, std::uint64_t{1}); });
  EXPECT_EQ(first.status, 101);
  EXPECT_THAT(first.place(), testing::StartsWith("grid/tests/fail_test.cpp:"));
  EXPECT_NE(first.place(), second.place());
}

TEST(SaturatingCast, ClampsAndTruncates) {
  struct Case {
    float value;
    std::uint8_t expected;
  };
  for (const Case c : {Case{0.0f, 0}, Case{-0.0f, 0}, Case{-1.0f, 0}, Case{0.999f, 0},
                       Case{127.5f, 127}, Case{254.99f, 254}, Case{255.0f, 255}, Case{255.5f, 255},
                       Case{1e30f, 255}, Case{-INFINITY, 0}, Case{INFINITY, 255}, Case{NAN, 0}})
    EXPECT_EQ(grid::saturating_cast<std::uint8_t>(c.value), c.expected) << c.value;
  EXPECT_EQ(grid::saturating_cast<std::uint64_t>(1.8446744073709552e19), max_of<std::uint64_t>);
  EXPECT_EQ(grid::saturating_cast<std::uint64_t>(9007199254740993.0), 9007199254740992u);
  EXPECT_EQ(grid::saturating_cast<std::uint64_t>(std::nan("")), 0u);
}

// What a failure writes to standard output before its diagnostic.
TEST(FailDeathTest, WritesOutTheBufferThenGivesTheTerminalBack) {
  const auto started = run_stopping([] {
    grid::Stream& out = grid::standard_output();
    out.write(grid::start_sequence);
    out.started = true;
    out.write("frame");
    grid::fail("something broke");
  });
  EXPECT_EQ(started.status, 101);
  EXPECT_EQ(started.output,
            std::string(grid::start_sequence) + "frame" + std::string(grid::restore_sequence));
  EXPECT_THAT(started.error, testing::EndsWith(": something broke (" + started.place() + ")\n"));
  EXPECT_THAT(started.place(), testing::StartsWith("grid/tests/fail_test.cpp:"));

  const auto not_started = run_stopping([] {
    grid::standard_output().write("half");
    grid::fail("early");
  });
  EXPECT_EQ(not_started.status, 101);
  EXPECT_EQ(not_started.output, "half");
}

// With both streams on one terminal, the diagnostic comes after the restore sequence, on the
// normal screen, where it stays.
TEST(FailDeathTest, TheDiagnosticFollowsTheRestoreSequence) {
  const auto stopped = run_stopping(
      [] {
        grid::Stream& out = grid::standard_output();
        out.write(grid::start_sequence);
        out.started = true;
        out.write("frame");
        grid::fail("something broke");
      },
      /*one_stream=*/true);
  EXPECT_EQ(stopped.status, 101);
  const std::string screen =
      std::string(grid::start_sequence) + "frame" + std::string(grid::restore_sequence);
  EXPECT_EQ(stopped.output.substr(0, screen.size()), screen);
  EXPECT_THAT(stopped.output.substr(screen.size()),
              testing::MatchesRegex(
                  "grid_test: something broke \\(grid/tests/fail_test\\.cpp:[0-9]+:[0-9]+\\)\n"));
}

TEST(FailDeathTest, AttemptsNoMoreOutputOnceOutputHasFailed) {
  const auto stopped = run_stopping([] {
    grid::Stream& out = grid::standard_output();
    out.write(grid::start_sequence);
    out.started = true;
    // Descriptor 1 is pointed at a device that refuses every write, then put back, so that any
    // later attempt would show up in the captured output.
    const int saved = ::dup(1);
    ::dup2(::open("/dev/full", O_WRONLY), 1);
    (void)out.flush();  // fails: no space left
    ::dup2(saved, 1);
    // This stays in the buffer, because fail sees the earlier error and does not flush.
    out.write("more");
    grid::fail("output gone");
  });
  EXPECT_EQ(stopped.status, 101);
  // The start sequence was dropped by the failed flush, hence nothing at all arrives.
  EXPECT_EQ(stopped.output, "");
  EXPECT_THAT(stopped.error, testing::HasSubstr("output gone"));
}

TEST(FailDeathTest, LeavesTheBufferAloneWhileAnotherThreadHoldsTheLock) {
  const auto stopped = run_stopping([] {
    grid::Stream& out = grid::standard_output();
    out.write("held");
    // The thread takes the lock and sleeps on it forever, so fail cannot obtain it.
    std::thread([&out] {
      out.lock().lock();
      for (;;) ::pause();
    }).detach();
    // Loops until the lock is refused, which shows that the other thread has it. Each successful
    // try must be undone, or the thread could never take it.
    while (out.lock().try_lock()) {
      out.lock().unlock();
      std::this_thread::yield();
    }
    grid::fail("while held");
  });
  EXPECT_EQ(stopped.status, 101);
  // The text stays unwritten: fail skips the flush, and _Exit runs no clean-up that could write
  // it.
  EXPECT_EQ(stopped.output, "");
}

}  // namespace
