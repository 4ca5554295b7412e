#pragma once
// The one failure path of every program, and the checked integer arithmetic that leads to it.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

namespace grid {

// A diagnostic's text, assembled in place without the heap, so that it also serves when
// memory has run out. Text beyond its capacity is cut off.
class Message {
 public:
  Message& operator<<(std::string_view text);
  template <std::integral T>
  Message& operator<<(T value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
  }
  std::string_view view() const { return {text_, size_}; }
  operator std::string_view() const { return view(); }

 private:
  char text_[2048];
  std::size_t size_ = 0;
};

// The description of an errno value, without the heap.
std::string_view error_text(int error);

// Writes "program: message (file:line:column)" to standard error in one unbuffered write.
// Used alone only where a thread stops but the process goes on.
void diagnose(std::string_view message, std::source_location where);

// Writes out what standard output still buffers (when its lock is free) followed by the
// restore sequence (when the start sequence was written and no write has failed), so that the
// terminal is back on its normal screen; then prints the diagnostic there and ends the process
// with status 101.
[[noreturn]] void fail(std::string_view message,
                       std::source_location where = std::source_location::current());

// Makes a refused allocation anywhere in the program take the failure path.
void fail_on_refused_memory();

namespace detail {
template <std::integral T>
[[noreturn]] void overflow(T left, char operation, T right, std::source_location where) {
  fail(Message() << "arithmetic overflow in " << left << " " << std::string_view(&operation, 1)
                 << " " << right,
       where);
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
