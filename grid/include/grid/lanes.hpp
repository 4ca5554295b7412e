#pragma once
// Sixteen one-byte cells at once, in the vector extension of GCC and Clang (SSE2 on x86-64).

#include <cstdint>
#include <cstring>

// A function built twice, for AVX2 and for any x86-64, the one to run chosen when the program
// is loaded. Not under a sanitizer: the loader runs the choice before the sanitizer's runtime
// is up, and ThreadSanitizer's instrumentation of it crashes.
#ifdef QUELMAR_SANITIZED
#define QUELMAR_WIDE_LANES
#else
#define QUELMAR_WIDE_LANES [[gnu::target_clones("avx2", "default")]]
#endif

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
