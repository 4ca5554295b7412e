#pragma once
// The one failure path of every program, and the checked integer arithmetic that leads to it.

#include <concepts>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace grid {

// Writes "program: message (file:line:column)" to standard error in one unbuffered write.
// Used alone only where a thread stops but the process goes on.
void diagnose(std::string_view message, std::source_location where);

// Prints the diagnostic, writes out what standard output still buffers (when its lock is free)
// followed by the restore sequence (when the start sequence was written and no write has
// failed), and ends the process with status 101.
[[noreturn]] void fail(std::string_view message,
                       std::source_location where = std::source_location::current());

namespace detail {
[[noreturn]] void fail_overflow(std::string_view left, char operation, std::string_view right,
                                std::source_location where);

template <std::integral T>
[[noreturn]] void overflow(T left, char operation, T right, std::source_location where) {
  fail_overflow(std::to_string(left), operation, std::to_string(right), where);
}
}  // namespace detail

template <std::integral T>
[[nodiscard]] T checked_add(T left, T right,
                            std::source_location where = std::source_location::current()) {
  T result;
  if (__builtin_add_overflow(left, right, &result)) detail::overflow(left, '+', right, where);
  return result;
}

template <std::integral T>
[[nodiscard]] T checked_sub(T left, T right,
                            std::source_location where = std::source_location::current()) {
  T result;
  if (__builtin_sub_overflow(left, right, &result)) detail::overflow(left, '-', right, where);
  return result;
}

template <std::integral T>
[[nodiscard]] T checked_mul(T left, T right,
                            std::source_location where = std::source_location::current()) {
  T result;
  if (__builtin_mul_overflow(left, right, &result)) detail::overflow(left, '*', right, where);
  return result;
}

// Converts a float to an unsigned integer type, saturating: NaN and values below 0 give 0,
// values above the type's range give its maximum.
template <std::unsigned_integral T, std::floating_point F>
[[nodiscard]] constexpr T saturating_cast(F value) {
  constexpr F limit = static_cast<F>(T(~T{0}));
  if (!(value > F{0})) return 0;
  if (value >= limit) return T(~T{0});
  return static_cast<T>(value);
}

}  // namespace grid
