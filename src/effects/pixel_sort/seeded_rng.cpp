/*
 * Produces a repeatable word stream from a seed: the constructor expands the seed into the key,
 * `refill` encrypts a running counter into 64 words, and the other draws take their words through
 * `next_u32`. Results therefore depend on the order and kind of earlier draws, as some consume
 * more words than others.
 */
#include "effects/pixel_sort/seeded_rng.h"

#include <bit>
#include <cstring>

namespace quorvane::effects {

namespace {

constexpr uint64_t kPcgMul = 6364136223846793005ULL;
constexpr uint64_t kPcgInc = 11634580027462260723ULL;

inline void quarter(std::array<uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

ChaCha12Rng::ChaCha12Rng(uint64_t seed) {
  uint64_t state = seed;
  for (uint32_t& k : key_) {
    state = state * kPcgMul + kPcgInc;
    const auto xorshifted = static_cast<uint32_t>(((state >> 18) ^ state) >> 27);
    k = std::rotr(xorshifted, static_cast<int>(state >> 59));
  }
}

void ChaCha12Rng::refill() {
  for (size_t block = 0; block < 4; ++block) {
    std::array<uint32_t, 16> input = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    for (size_t i = 0; i < 8; ++i) input[4 + i] = key_[i];
    input[12] = static_cast<uint32_t>(counter_);
    input[13] = static_cast<uint32_t>(counter_ >> 32);
    input[14] = 0;
    input[15] = 0;
    std::array<uint32_t, 16> x = input;
    // Each pass mixes the four columns and then the four diagonals, so six passes make 12 rounds.
    for (int round = 0; round < 6; ++round) {
      quarter(x, 0, 4, 8, 12);
      quarter(x, 1, 5, 9, 13);
      quarter(x, 2, 6, 10, 14);
      quarter(x, 3, 7, 11, 15);
      quarter(x, 0, 5, 10, 15);
      quarter(x, 1, 6, 11, 12);
      quarter(x, 2, 7, 8, 13);
      quarter(x, 3, 4, 9, 14);
    }
    // Adding the input back keeps the block from being undone by running the rounds in reverse.
    for (size_t i = 0; i < 16; ++i) buffer_[block * 16 + i] = x[i] + input[i];
    ++counter_;
  }
  pos_ = 0;
}

uint32_t ChaCha12Rng::next_u32() {
  // `pos_` starts at the buffer's end, so the first draw triggers the first refill.
  if (pos_ >= buffer_.size()) refill();
  return buffer_[pos_++];
}

uint64_t ChaCha12Rng::next_u64() {
  // Separate statements fix the order of the two draws, which a single expression would not.
  const uint64_t lo = next_u32();
  const uint64_t hi = next_u32();
  return (hi << 32) | lo;
}

float ChaCha12Rng::unit_float_from_mantissa() {
  return std::bit_cast<float>((next_u32() >> 9) | 0x3F800000u) - 1.0f;
}

float ChaCha12Rng::unit_float_from_top_bits() {
  return static_cast<float>(next_u32() >> 8) * (1.0f / 16777216.0f);
}

double ChaCha12Rng::uniform_double(double x) {
  const uint64_t v = next_u64();
  const double unit = std::bit_cast<double>((v >> 12) | 0x3FF0000000000000ULL) - 1.0;
  return unit * x + 0.0;
}

uint32_t ChaCha12Rng::below(uint32_t bound) {
  if (bound <= 1) return 0;
  // This is 2^32 mod bound, 6 for a bound of 10. Rejecting low halves below it leaves every result
  // equally many accepted words. A bound of 0 or 1 returns earlier and consumes no word.
  const uint32_t threshold = (0u - bound) % bound;
  for (;;) {
    const uint64_t m = static_cast<uint64_t>(next_u32()) * bound;
    if (static_cast<uint32_t>(m) >= threshold) return static_cast<uint32_t>(m >> 32);
  }
}

}  // namespace quorvane::effects
