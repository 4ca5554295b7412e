#include "heat/step.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "grid/fail.hpp"
#include "grid/lanes.hpp"
#include "grid/matrice.hpp"

namespace heat {

namespace {

using Grid = grid::Matrice<std::uint64_t>;

// 0.99999999 times the mean of the block, to the nearest whole number, halves upwards as the
// value is never negative: the whole part, plus one when the fraction is at least a half. The
// subtraction is exact, since the whole part of a double is a double, and at least half of
// the value once the value reaches 1.
inline std::uint64_t rounded_mean(std::uint64_t tempmoy) {
  double value = static_cast<double>(tempmoy);
  value = value * 0.88888888;
  value = value * 0.125;
  const auto whole = grid::saturating_cast<std::uint64_t>(value);
  const bool half_or_more = value - static_cast<double>(whole) >= 0.5;
  return grid::checked_add(whole, std::uint64_t{half_or_more});
}

// The sum of the 3 x 3 block around (x, y). Each kind of position adds on a line of its own,
// so that an overflow names the kind.
std::uint64_t block_sum(const Grid& mat, const Grid& tmp, std::uint64_t x, std::uint64_t y) {
  std::uint64_t tempmoy = 0;
  for (std::int64_t i = 0; i < 9; ++i) {
    const grid::Position p =
        grid::coovois(i, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
    if (p.row < 0) {
      tempmoy = grid::checked_add(tempmoy, mat.nb_state);
    } else if (static_cast<std::uint64_t>(p.row) >= mat.hauteur) {
      // Below the grid: nothing.
    } else if (p.column < 0 || static_cast<std::uint64_t>(p.column) >= mat.largeur) {
      tempmoy = grid::checked_add(tempmoy, mat.index(x, y));
    } else {
      const std::uint64_t type_cell =
          tmp.index(static_cast<std::uint64_t>(p.column), static_cast<std::uint64_t>(p.row));
      tempmoy = grid::checked_add(tempmoy, type_cell);
    }
  }
  return tempmoy;
}

void update(Grid& mat, const Grid& tmp, std::uint64_t x, std::uint64_t y) {
  const std::uint64_t tempmoy = block_sum(mat, tmp, x, y);
  if (mat.index(x, y) < mat.nb_state) mat.index_mut(x, y) = rounded_mean(tempmoy);
}

// Column by column, every addition checked: the order decides which overflow is met first.
void checked_generation(Grid& mat) {
  const Grid tmp = mat.clone();
  for (std::uint64_t x = 0; x < mat.largeur; ++x) {
    for (std::uint64_t y = 0; y < mat.hauteur; ++y) update(mat, tmp, x, y);
  }
}

// The rows that the block sums of one cell row read, as they were when the generation began:
// the row above (nb_state everywhere above the grid), the row itself and the row below
// (nothing below the grid).
struct Neighbourhood {
  const std::uint64_t* above;
  const std::uint64_t* row;
  const std::uint64_t* below;
  bool top;     // above is the row above the grid
  bool bottom;  // below is the row below the grid
};

// The block sum of a cell in the first or last column: a position beside the grid counts what
// its row counts there, the cell's own value in the grid's rows.
std::uint64_t edge_sum(const Neighbourhood& around, std::uint64_t x, std::uint64_t largeur,
                       std::uint64_t nb_state) {
  const std::uint64_t own = around.row[x];
  std::uint64_t sum = 0;
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    const std::int64_t column = static_cast<std::int64_t>(x) + dx;
    if (column < 0 || static_cast<std::uint64_t>(column) >= largeur) {
      sum += (around.top ? nb_state : own) + own + (around.bottom ? 0 : own);
    } else {
      const auto c = static_cast<std::uint64_t>(column);
      sum += around.above[c] + around.row[c] + around.below[c];
    }
  }
  return sum;
}

// Four lanes of numbers, each computed as a number of its type on its own would be. The
// helpers pass them by reference: passed by value, they would be passed differently with AVX
// and without.
using Words = std::uint64_t __attribute__((vector_size(32)));
using Doubles = double __attribute__((vector_size(32)));

constexpr double two_to_52 = 0x1p52;
constexpr std::uint64_t bits_of_two_to_52 = 0x4330000000000000;

// Sums below this, the most that nine addends of at most (2^52 - 1) / 9 reach, are doubles
// exactly by their bits under the exponent of 2^52, less 2^52.
constexpr std::uint64_t small_addend = ((std::uint64_t{1} << 52) - 1) / 9;

// rounded_mean of four sums, in the same double arithmetic. A sum of any size is its two
// 32-bit halves, the upper one times 2^32, added with one rounding as the conversion rounds.
// Below 2^52, (value + 2^52) - 2^52 is the whole number nearest to value, ties to even, and
// value lies half a unit above it only where a tie went down: one more takes the half
// upwards. From 2^52 on, every double is whole, and its mantissa shifted by its exponent is
// the number. (A cast between vectors of one size keeps the bits.)
template <bool small>
[[gnu::always_inline]] inline void rounded_means(const Words& tempmoy, Words& out) {
  Doubles value;
  if constexpr (small) {
    value = (Doubles)(tempmoy | bits_of_two_to_52) - two_to_52;
  } else {
    const Words high = (tempmoy >> 32) | bits_of_two_to_52;
    const Words low = (tempmoy & 0xffffffff) | bits_of_two_to_52;
    value = (((Doubles)high - two_to_52) * 0x1p32) + ((Doubles)low - two_to_52);
  }
  value = value * 0.88888888;
  value = value * 0.125;
  const Doubles nearest = (value + two_to_52) - two_to_52;
  Doubles whole = nearest;
  Words number = (Words)(nearest + two_to_52) - bits_of_two_to_52;
  if constexpr (!small) {
    const auto below = value < two_to_52;
    whole = below ? nearest : value;
    const Words bits = (Words)value;
    const Words exponent = below ? Words{} : (bits >> 52) - 1075;
    const Words large = ((bits & 0xfffffffffffff) | (std::uint64_t{1} << 52)) << exponent;
    number = below ? number : large;
  }
  out = number - (value - whole >= 0.5);  // a true comparison is all ones: minus one
}

[[gnu::always_inline]] inline void add(const std::uint64_t* at, Words& sum) {
  Words words;
  std::memcpy(&words, at, sizeof words);
  sum += words;
}

// The largest of the cells, four side by side; with AVX where the processor has it.
QUELMAR_WIDE_LANES std::uint64_t largest_cell(const std::uint64_t* cells, std::uint64_t size) {
  Words largest{};
  std::uint64_t i = 0;
  for (; i + 4 <= size; i += 4) {
    Words four{};
    add(cells + i, four);
    largest = four > largest ? four : largest;
  }
  std::uint64_t result = std::max({largest[0], largest[1], largest[2], largest[3]});
  for (; i < size; ++i) result = std::max(result, cells[i]);
  return result;
}

// new_value of every sum, four side by side by the path of the generation; with AVX where
// the processor has it.
QUELMAR_WIDE_LANES void new_values_of(const std::uint64_t* sums, std::uint64_t count,
                                      std::uint64_t* out) {
  for (std::uint64_t i = 0; i < count; i += 4) {
    std::uint64_t four[4] = {};
    const std::uint64_t size = std::min<std::uint64_t>(4, count - i);
    std::copy_n(sums + i, size, four);
    Words values{};
    add(four, values);
    Words fresh;
    if (std::max({four[0], four[1], four[2], four[3]}) < (std::uint64_t{1} << 52)) {
      rounded_means<true>(values, fresh);
    } else {
      rounded_means<false>(values, fresh);
    }
    std::memcpy(four, &fresh, sizeof four);
    std::copy_n(four, size, out + i);
  }
}

// The inner cells of one cell row, 1 to largeur - 2, into out, four side by side.
template <bool small>
[[gnu::always_inline]] inline void rewrite_inner(const Neighbourhood& around, std::uint64_t* out,
                                                 std::uint64_t largeur, std::uint64_t nb_state) {
  const std::uint64_t* const lines[3] = {around.above, around.row, around.below};
  std::uint64_t x = 1;
  for (; x + 5 <= largeur; x += 4) {
    Words sum{};
#pragma GCC unroll 3
    for (const std::uint64_t* line : lines) {
      add(line + x - 1, sum);
      add(line + x, sum);
      add(line + x + 1, sum);
    }
    Words fresh;
    rounded_means<small>(sum, fresh);
    Words own{};
    add(lines[1] + x, own);
    const Words kept = own < nb_state ? fresh : own;
    std::memcpy(out + x, &kept, sizeof kept);
  }
  const auto column = [&around](std::uint64_t at) {
    return around.above[at] + around.row[at] + around.below[at];
  };
  for (; x + 1 < largeur; ++x) {
    if (around.row[x] < nb_state) out[x] = rounded_mean(column(x - 1) + column(x) + column(x + 1));
  }
}

// Rewrites one cell row into out; small when no addend exceeds small_addend. With AVX where
// the processor has it.
QUELMAR_WIDE_LANES void rewrite_row(const Neighbourhood& around, std::uint64_t* out,
                                    std::uint64_t largeur, std::uint64_t nb_state, bool small) {
  if (small) {
    rewrite_inner<true>(around, out, largeur, nb_state);
  } else {
    rewrite_inner<false>(around, out, largeur, nb_state);
  }
  for (const std::uint64_t x : {std::uint64_t{0}, largeur - 1}) {
    if (around.row[x] < nb_state) out[x] = rounded_mean(edge_sum(around, x, largeur, nb_state));
  }
}

// Row by row, no addition checked, since none can overflow: no addend exceeds largest, at
// most (2^64 - 1) / 9. Every read sees the values from the start of the generation: the rows
// that are rewritten are saved first, the row below is not rewritten yet. So the order of the
// visits changes nothing.
void unchecked_generation(Grid& mat, std::uint64_t largest) {
  const std::uint64_t largeur = mat.largeur;
  const bool small = largest <= small_addend;
  std::vector<std::uint64_t> saved(grid::checked_mul(largeur, std::uint64_t{2}));
  const std::vector<std::uint64_t> hot(largeur, mat.nb_state);
  const std::vector<std::uint64_t> cold(largeur, 0);
  for (std::uint64_t y = 0; y < mat.hauteur; ++y) {
    std::uint64_t* out = mat.tableau.data() + y * largeur;
    std::uint64_t* row = saved.data() + y % 2 * largeur;
    std::copy_n(out, largeur, row);
    const bool top = y == 0;
    const bool bottom = y + 1 == mat.hauteur;
    const Neighbourhood around{top ? hot.data() : saved.data() + (y + 1) % 2 * largeur, row,
                               bottom ? cold.data() : out + largeur, top, bottom};
    rewrite_row(around, out, largeur, mat.nb_state, small);
  }
}

}  // namespace

std::uint64_t new_value(std::uint64_t tempmoy) { return rounded_mean(tempmoy); }

void new_values(std::span<const std::uint64_t> sums, std::span<std::uint64_t> out) {
  new_values_of(sums.data(), sums.size(), out.data());
}

void tempsp1(Grid& mat) {
  if (mat.largeur == 0 || mat.hauteur == 0) return;
  // Every addend is nb_state, nothing or a cell, and nine addends of at most
  // (2^64 - 1) / 9 each cannot overflow a sum.
  constexpr std::uint64_t safe_addend = std::numeric_limits<std::uint64_t>::max() / 9;
  const std::uint64_t largest =
      mat.rectangular()
          ? std::max(mat.nb_state, largest_cell(mat.tableau.data(), mat.tableau.size()))
          : std::numeric_limits<std::uint64_t>::max();
  if (largest <= safe_addend) {
    unchecked_generation(mat, largest);
  } else {
    checked_generation(mat);
  }
}

}  // namespace heat
