#pragma once
// The command line: arguments as UTF-8 text, and the one parser for numbers.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "grid/text.hpp"

namespace grid {

// Every argument, the program name first; one that is not valid UTF-8 stops the program.
std::vector<std::string> collect_args(int argc, const char* const* argv);

// args[index]; a missing one stops the program, naming index and the number of args.
const std::string& argument(const std::vector<std::string>& args, std::size_t index,
                            std::source_location where = std::source_location::current());

// parse_decimal for the range of T; a fault stops the program, naming its kind.
template <typename T>
T parse_argument(std::string_view text,
                 std::source_location where = std::source_location::current());

}  // namespace grid
