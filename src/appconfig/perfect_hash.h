#pragma once
// Hash-and-displace perfect hashing over SipHash-1-3 (128-bit output), shared by the
// build-time generator of the asset table and by the look-ups at run time.
//
// A key's 128-bit hash gives g (upper half of the low word), f1 (lower half of the low
// word) and f2 (lower half of the high word). The displacement pair at g modulo the pair
// count places the key at (d2 + f1 * d1 + f2) modulo the entry count, in wrapping 32-bit
// arithmetic. The generator picks the pairs so that every key lands on its own slot.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::appconfig {

inline constexpr std::uint64_t kPerfectHashKey = 0xE207DE9EB6020399ull;

struct Hash128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

namespace detail {
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  constexpr void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

constexpr std::uint64_t read_le64(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) {
    word |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return word;
}
}  // namespace detail

// SipHash with C compression and D finalisation rounds. `wide` selects the 128-bit
// variant; the 64-bit variant answers its result in `low` (high is 0).
template <int C, int D>
constexpr Hash128 siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, bool wide) {
  detail::SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull,
                     k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
  if (wide) s.v1 ^= 0xee;
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < full; at += 8) {
    const std::uint64_t m = detail::read_le64(bytes, at, 8);
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.round();
    s.v0 ^= m;
  }
  const std::uint64_t b =
      (std::uint64_t(bytes.size()) << 56) | detail::read_le64(bytes, full, bytes.size() - full);
  s.v3 ^= b;
  for (int i = 0; i < C; ++i) s.round();
  s.v0 ^= b;
  s.v2 ^= wide ? 0xee : 0xff;
  for (int i = 0; i < D; ++i) s.round();
  Hash128 out;
  out.low = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  if (wide) {
    s.v1 ^= 0xdd;
    for (int i = 0; i < D; ++i) s.round();
    out.high = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  }
  return out;
}

struct KeyHashes {
  std::uint32_t g = 0, f1 = 0, f2 = 0;
};

constexpr KeyHashes hash_key(std::string_view key, std::uint64_t sip_key = kPerfectHashKey) {
  const Hash128 h = siphash<1, 3>(key, 0, sip_key, true);
  return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
          static_cast<std::uint32_t>(h.high)};
}

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

constexpr std::uint32_t displaced_index(const KeyHashes& h, Displacement d, std::uint32_t entries) {
  return (d.d2 + h.f1 * d.d1 + h.f2) % entries;
}

// The slot a key would occupy; the caller compares the stored key at that slot.
constexpr std::size_t slot_of(std::string_view key, std::span<const Displacement> pairs,
                              std::size_t entries, std::uint64_t sip_key = kPerfectHashKey) {
  const KeyHashes h = hash_key(key, sip_key);
  return displaced_index(h, pairs[h.g % pairs.size()], static_cast<std::uint32_t>(entries));
}

}  // namespace quorvane::appconfig
