#include "heat/start.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "grid/args.hpp"
#include "grid/matrice.hpp"

namespace heat {

grid::Matrice<std::uint64_t> start(grid::TerminalSize size, const std::vector<std::string>& args) {
  const auto nb_state = grid::parse_argument<std::uint64_t>(grid::argument(args, 1));
  grid::Matrice<std::uint64_t> mat(size.columns, size.rows, nb_state >> 1, nb_state);
  // Any second argument asks for a random start, whatever its text.
  if (args.size() >= 3) grid::gen_ran(mat);
  return mat;
}

}  // namespace heat
