#pragma once
// Sixteen one-byte cells at once, in the vector extension of GCC and Clang (SSE2 on x86-64).

#include <cstdint>
#include <cstring>

namespace grid {

// A comparison of two Lanes gives all ones in every lane where it holds and zero elsewhere.
using Lanes = std::uint8_t __attribute__((vector_size(16)));
inline constexpr std::uint64_t lane_count = sizeof(Lanes);

inline Lanes load_lanes(const void* from) {
  Lanes lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  return lanes;
}

inline void store_lanes(void* to, Lanes lanes) { std::memcpy(to, &lanes, sizeof lanes); }

// 1 in every lane where a and b are equal, 0 elsewhere.
inline Lanes ones_where_equal(Lanes a, Lanes b) {
  return __builtin_convertvector(a == b, Lanes) & 1;
}

}  // namespace grid
