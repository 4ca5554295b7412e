/*
 * Turns the terminal size and the command line into the first grid.
 */
#include "cyclic/start.hpp"

#include "grid/args.hpp"

namespace cyclic {

grid::Matrice<std::uint8_t> start(grid::TerminalSize size, const std::vector<std::string>& args) {
  const std::uint64_t w = size.columns;
  const std::uint64_t h = size.rows;
  const auto nb_state = grid::parse_argument<std::uint8_t>(grid::argument(args, 1));
  grid::Matrice<std::uint8_t> a(w, h, 0, nb_state);
  // Only the presence of the second argument counts, as args[0] is the program's name.
  if (args.size() >= 3) grid::gen_ran(a);
  return a;
}

}  // namespace cyclic
