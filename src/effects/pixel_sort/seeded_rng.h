// The seeded random numbers of the pixel sort and the triangulation effect: the ChaCha
// stream function with 12 rounds, keyed from a 64-bit seed by eight PCG32 (XSH-RR) outputs.
// Words are read in order from a buffer of four blocks; equal seeds give equal streams on
// every run and thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvane::effects {

class ChaCha12Rng {
 public:
  explicit ChaCha12Rng(uint64_t seed);

  // The next 32-bit word.
  uint32_t next_u32();
  // Two consecutive words, the first as the low half.
  uint64_t next_u64();
  // A float in [0, 1): the float of bits (word >> 9) | 0x3F800000, minus 1.
  float unit_float_from_mantissa();
  // A float in [0, 1): (word >> 8) × 2^-24.
  float unit_float_from_top_bits();
  // A double in [0, x): the double of 1.0's sign and exponent with the fraction v >> 12,
  // minus 1, times x.
  double uniform_double(double x);
  // An integer uniform in [0, bound) (bound >= 1), by widening multiply with rejection.
  uint32_t below(uint32_t bound);

 private:
  void refill();

  std::array<uint32_t, 8> key_{};
  uint64_t counter_ = 0;
  std::array<uint32_t, 64> buffer_{};
  size_t pos_ = 64;
};

// A 32-bit integer hash with low bias (xor-shift and multiply rounds).
inline uint32_t lowbias32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// The 32 bits of v in reverse order.
inline uint32_t reverse_bits32(uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  return (v >> 16) | (v << 16);
}

}  // namespace quorvane::effects
