// write_fully against a write() that the test controls: this binary is linked with
// --wrap=write, so every write() of the grid library comes here first.
#include "grid/io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

namespace {

// What each coming write() call does: take at most this many bytes (0 takes none), or fail
// with -errno. Once the script is used up, write() takes everything.
std::deque<long> script;
std::string taken;

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (fd != 99) return __real_write(fd, data, size);
  long step = static_cast<long>(size);
  if (!script.empty()) {
    step = script.front();
    script.pop_front();
  }
  if (step < 0) {
    errno = static_cast<int>(-step);
    return -1;
  }
  const std::size_t count = std::min(size, static_cast<std::size_t>(step));
  taken.append(static_cast<const char*>(data), count);
  return static_cast<ssize_t>(count);
}

namespace {

struct Case {
  const char* name;
  std::deque<long> script;
  int error;          // what write_fully gives
  const char* taken;  // what reached the descriptor
};

TEST(WriteFully, RepeatsWhatMayBeRepeatedAndReportsTheRest) {
  const Case cases[] = {
      {"at once", {}, 0, "abcdef"},
      {"partial writes", {2, 1, 3}, 0, "abcdef"},
      {"interrupted", {-EINTR, -EINTR, 4}, 0, "abcdef"},
      {"would block", {-EAGAIN, 3, -EWOULDBLOCK}, 0, "abcdef"},
      {"took nothing", {2, 0}, EIO, "ab"},
      {"failed", {1, -EPIPE}, EPIPE, "a"},
  };
  for (const Case& c : cases) {
    script = c.script;
    taken.clear();
    EXPECT_EQ(grid::write_fully(99, "abcdef", 6), c.error) << c.name;
    EXPECT_EQ(taken, c.taken) << c.name;
  }
}

TEST(WriteFully, NothingToWriteCallsNoWrite) {
  script = {-EPIPE};
  EXPECT_EQ(grid::write_fully(99, "", 0), 0);
  EXPECT_EQ(script.size(), 1u);
}

}  // namespace
