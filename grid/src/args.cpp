/*
 * Copies the command line into checked strings and turns entries into numbers, ending the process
 * through fail when an entry is malformed or absent.
 */
#include "grid/args.hpp"

#include <limits>

#include "grid/fail.hpp"

namespace grid {

std::vector<std::string> collect_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view text(argv[i]);
    if (!valid_utf8(text))
      fail(Message() << "argument " << i << " of the command line is not valid UTF-8");
    args.emplace_back(text);
  }
  return args;
}

// The reference points into args, so it is valid only while that vector lives and is not changed.
const std::string& argument(const std::vector<std::string>& args, std::size_t index,
                            std::source_location where) {
  if (index >= args.size())
    fail(Message() << "missing argument " << index << ": the command line has " << args.size()
                   << (args.size() == 1 ? " entry" : " entries"),
         where);
  return args[index];
}

template <typename T>
T parse_argument(std::string_view text, std::source_location where) {
  const Parsed parsed = parse_decimal(text, std::numeric_limits<T>::max());
  if (parsed.error != ParseError::none)
    fail(Message() << "the first argument is not a number from 0 to "
                   << std::numeric_limits<T>::max() << ": " << describe(parsed.error),
         where);
  // The cast loses nothing, since parse_decimal was bounded by T's maximum: for std::uint8_t, 255
  // passes and 256 has already failed.
  return static_cast<T>(parsed.value);
}

// The template's body is visible only here, so another T needs its own line or its callers do not
// link.
template std::uint8_t parse_argument<std::uint8_t>(std::string_view, std::source_location);
template std::uint64_t parse_argument<std::uint64_t>(std::string_view, std::source_location);

}  // namespace grid
