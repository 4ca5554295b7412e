/*
 * Reports grids that cannot be allocated or indexed, and supplies the uniform draws that fill
 * them. Each thread seeds a generator of its own at its first draw, so random_below needs no lock.
 */
#include "grid/matrice.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <string>

namespace grid {

void detail::fail_allocation(std::uint64_t count, std::size_t size, std::source_location where) {
  fail(Message() << "cannot allocate " << count << " cells of " << size
                 << (size == 1 ? " byte" : " bytes"),
       where);
}

void detail::fail_outside(std::uint64_t x, std::uint64_t y, std::uint64_t cells,
                          std::source_location where) {
  fail(Message() << "cell (" << x << ", " << y << ") lies past the " << cells
                 << " cells of the grid",
       where);
}

namespace {

std::mt19937_64 seeded_generator() {
  std::uint32_t seed[8];
  std::size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked, so the loop resumes at got until
  // all 32 bytes are filled.
  while (got < sizeof seed) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(seed) + got, sizeof seed - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot seed the random generator: the system gave no random bytes");
    got += static_cast<std::size_t>(n);
  }
  std::seed_seq sequence(std::begin(seed), std::end(seed));
  return std::mt19937_64(sequence);
}

}  // namespace

std::uint64_t random_below(std::uint64_t n) {
  if (n == 0) fail("cannot draw a random value from the empty range [0, 0)");
  thread_local std::mt19937_64 generator = seeded_generator();
  // Lemire's multiply-and-reject: the high half of x * n, rejecting the few low halves that
  // would make some results more likely than others.
  __extension__ using Wide = unsigned __int128;
  Wide product = static_cast<Wide>(generator()) * n;
  auto low = static_cast<std::uint64_t>(product);
  if (low < n) {
    // 0 - n wraps to 2^64 - n, so threshold is 2^64 mod n. For n = 6 it is 4, and low halves 0 to
    // 3 are drawn again; for n = 256 it is 0 and nothing is. It is below n, so the division can be
    // skipped when low >= n.
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      product = static_cast<Wide>(generator()) * n;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

}  // namespace grid
