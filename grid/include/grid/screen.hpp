#pragma once
// Taking over the terminal, giving it back on Ctrl-C, and the frame loop.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "grid/fail.hpp"
#include "grid/stream.hpp"

namespace grid {

// Alternate screen on (modes 47 and 1049), cursor hidden.
inline constexpr std::string_view start_sequence = "\x1b[?47h\x1b[?1049h\x1b[?25l";
// Mode 1049 off, cursor shown, mode 47 off: not the mirror image of the start sequence.
inline constexpr std::string_view restore_sequence = "\x1b[?1049l\x1b[?25h\x1b[?47l";

struct TerminalSize {
  std::uint16_t columns;
  std::uint16_t rows;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size of the first of standard output, standard error and standard input that is a
// terminal reporting non-zero rows and columns.
std::optional<TerminalSize> terminal_size();

// Installs a SIGINT handler that wakes a thread of its own, which then runs routine. Replaces
// any earlier disposition of SIGINT. Stops the program with "T’Con: <error>" on failure.
void install_interrupt(void (*routine)());

// Writes the restore sequence and flushes standard output, keeping its lock so that no later
// frame follows, and ends the process with status 0.
[[noreturn]] void interrupt_routine();

// The start-up that every program shares: the start sequence into the buffer, SIGPIPE
// ignored, the interrupt routine installed, the terminal's size; no terminal stops the program.
TerminalSize start_screen();

// How long the frame loop sleeps after a pass that took elapsed: period - elapsed when
// elapsed <= period, else nothing. A negative elapsed counts as zero.
std::optional<std::chrono::nanoseconds> pause_after(std::chrono::nanoseconds elapsed,
                                                    std::chrono::nanoseconds period);

[[noreturn]] void fail_frame_write(int error);

// Whether Ctrl-C has been pressed; the interrupt routine is then on its way.
bool interrupt_requested();

// Leaves the end of the process to the interrupt routine.
[[noreturn]] void wait_for_end();

// Draws the grid with fmt into standard output and writes it out, under one hold of its lock,
// runs one step and paces itself to period, forever. A failed write stops the program. Once
// Ctrl-C has been pressed it begins no frame: the lock is the interrupt routine's, even where
// the lock would let this thread take it first again.
template <typename Grid, typename Renderer, typename Step>
[[noreturn]] void frame_loop(Grid& grid, Renderer fmt, Step tempsp1,
                             std::chrono::nanoseconds period) {
  Stream& out = standard_output();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    {
      std::unique_lock hold(out.lock());
      if (interrupt_requested()) {
        hold.unlock();
        wait_for_end();
      }
      if (!fmt(grid, static_cast<Sink&>(out)) || !out.flush()) fail_frame_write(out.error());
    }
    tempsp1(grid);
    const auto dif = std::chrono::steady_clock::now() - now;
    if (const auto pause = pause_after(dif, period)) std::this_thread::sleep_for(*pause);
  }
}

}  // namespace grid
