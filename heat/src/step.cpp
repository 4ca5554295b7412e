#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "grid/fail.hpp"
#include "grid/matrice.hpp"
#include "heat/heat.hpp"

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

// The new values of the sums met in one generation, each computed once: under a small limit,
// the sums take few distinct values. Sums past the table are computed every time.
class NewValues {
 public:
  explicit NewValues(std::uint64_t nb_state)
      : known_(
            nb_state <= largest_tabled_limit
                ? grid::checked_add(grid::checked_mul(nb_state, std::uint64_t{9}), std::uint64_t{1})
                : 0,
            unknown) {}

  std::uint64_t operator()(std::uint64_t tempmoy) {
    if (tempmoy >= known_.size()) return rounded_mean(tempmoy);
    std::uint64_t& value = known_[tempmoy];
    if (value == unknown) value = rounded_mean(tempmoy);
    return value;
  }

 private:
  static constexpr std::uint64_t largest_tabled_limit = 7281;  // a table of 512 KiB at most
  static constexpr std::uint64_t unknown = ~std::uint64_t{0};  // no new value reaches 2^61
  std::vector<std::uint64_t> known_;
};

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
  if (mat.index(x, y) < mat.nb_state) mat.index_mut(x, y) = new_value(tempmoy);
}

// Column by column, every addition checked: the order decides which overflow is met first.
void checked_generation(Grid& mat) {
  const Grid tmp = mat.clone();
  for (std::uint64_t x = 0; x < mat.largeur; ++x) {
    for (std::uint64_t y = 0; y < mat.hauteur; ++y) update(mat, tmp, x, y);
  }
}

// Nine addends of at most (2^64 - 1) / 9 each cannot overflow a sum.
constexpr std::uint64_t safe_addend = std::numeric_limits<std::uint64_t>::max() / 9;

bool no_sum_can_overflow(const Grid& mat) {
  if (mat.nb_state > safe_addend) return false;
  // Every addend is nb_state, nothing or a cell: the largest cell decides. Four maxima run
  // side by side, so that each need not wait for the one before.
  const std::uint64_t* cells = mat.tableau.data();
  const std::uint64_t size = mat.tableau.size();
  std::uint64_t largest[4] = {};
  std::uint64_t i = 0;
  for (; i + 4 <= size; i += 4) {
    for (std::uint64_t lane = 0; lane < 4; ++lane)
      largest[lane] = std::max(largest[lane], cells[i + lane]);
  }
  for (; i < size; ++i) largest[0] = std::max(largest[0], cells[i]);
  return std::max({largest[0], largest[1], largest[2], largest[3]}) <= safe_addend;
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

// Rewrites one cell row into out; the sums of the inner cells slide along the columns.
void rewrite_row(const Neighbourhood& around, std::uint64_t* out, std::uint64_t largeur,
                 std::uint64_t nb_state, NewValues& new_values) {
  const auto column = [&around](std::uint64_t x) {
    return around.above[x] + around.row[x] + around.below[x];
  };
  std::uint64_t left = column(0);
  std::uint64_t middle = largeur > 1 ? column(1) : 0;
  for (std::uint64_t x = 1; x + 1 < largeur; ++x) {
    const std::uint64_t right = column(x + 1);
    if (around.row[x] < nb_state) out[x] = new_values(left + middle + right);
    left = middle;
    middle = right;
  }
  for (const std::uint64_t x : {std::uint64_t{0}, largeur - 1}) {
    if (around.row[x] < nb_state) out[x] = new_values(edge_sum(around, x, largeur, nb_state));
  }
}

// Row by row, no addition checked, since none can overflow. Every read sees the values from
// the start of the generation: the rows that are rewritten are saved first, the row below is
// not rewritten yet. So the order of the visits changes nothing.
void unchecked_generation(Grid& mat) {
  const std::uint64_t largeur = mat.largeur;
  std::vector<std::uint64_t> saved(grid::checked_mul(largeur, std::uint64_t{2}));
  const std::vector<std::uint64_t> hot(largeur, mat.nb_state);
  const std::vector<std::uint64_t> cold(largeur, 0);
  NewValues new_values(mat.nb_state);
  for (std::uint64_t y = 0; y < mat.hauteur; ++y) {
    std::uint64_t* out = mat.tableau.data() + y * largeur;
    std::uint64_t* row = saved.data() + y % 2 * largeur;
    std::copy_n(out, largeur, row);
    const bool top = y == 0;
    const bool bottom = y + 1 == mat.hauteur;
    const Neighbourhood around{top ? hot.data() : saved.data() + (y + 1) % 2 * largeur, row,
                               bottom ? cold.data() : out + largeur, top, bottom};
    rewrite_row(around, out, largeur, mat.nb_state, new_values);
  }
}

}  // namespace

std::uint64_t new_value(std::uint64_t tempmoy) { return rounded_mean(tempmoy); }

void tempsp1(Grid& mat) {
  if (mat.largeur == 0 || mat.hauteur == 0) return;
  if (mat.rectangular() && no_sum_can_overflow(mat)) {
    unchecked_generation(mat);
  } else {
    checked_generation(mat);
  }
}

}  // namespace heat
