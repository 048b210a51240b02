// Streaming SipHash-1-3 with both 64-bit keys zero: the hash of every in-memory key of the
// renderer (effect-cache keys, mask keys, group input keys, temporal fingerprints).
//
// Values are fed as little-endian bytes: integers at their width, floats as their IEEE bit
// pattern, a text as its UTF-8 bytes followed by one byte 0xFF. The state is a plain value:
// copying it forks the stream, so one running prefix serves the keys of every item.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::base {

class SipHasher {
public:
  SipHasher() = default;

  void write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    length_ += size;
    while (size > 0) {
      const size_t take = std::min<size_t>(8 - tail_len_, size);
      for (size_t i = 0; i < take; ++i) tail_ |= uint64_t{p[i]} << (8 * (tail_len_ + i));
      tail_len_ += take;
      p += take;
      size -= take;
      if (tail_len_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_len_ = 0;
      }
    }
  }
  void write_u8(uint8_t v) { write(&v, 1); }
  void write_u32(uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    write(b, 4);
  }
  void write_u64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    write(b, 8);
  }
  void write_i32(int32_t v) { write_u32(static_cast<uint32_t>(v)); }
  void write_f32(float v) { write_u32(std::bit_cast<uint32_t>(v)); }
  void write_f64(double v) { write_u64(std::bit_cast<uint64_t>(v)); }
  void write_bool(bool v) { write_u8(v ? 1 : 0); }
  void write_text(std::string_view text) {
    write(text.data(), text.size());
    write_u8(0xFF);
  }
  void write_bytes(std::span<const uint8_t> bytes) { write(bytes.data(), bytes.size()); }

  // The hash of everything fed so far; the state itself is left as it was.
  uint64_t finish() const {
    SipHasher s = *this;
    const uint64_t b = (static_cast<uint64_t>(length_ & 0xFF) << 56) | s.tail_;
    s.v3_ ^= b;
    s.round();
    s.v0_ ^= b;
    s.v2_ ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  // Key (0, 0): the initial state is the bare constants.
  uint64_t v0_ = 0x736f6d6570736575ULL;
  uint64_t v1_ = 0x646f72616e646f6dULL;
  uint64_t v2_ = 0x6c7967656e657261ULL;
  uint64_t v3_ = 0x7465646279746573ULL;
  uint64_t tail_ = 0;
  size_t tail_len_ = 0;
  uint64_t length_ = 0;
};

// Lower-case hexadecimal without leading zeros ("0" for zero).
std::string hex_key(uint64_t value);
// Sixteen lower-case hexadecimal digits, zero-padded.
std::string hex_key16(uint64_t value);

}  // namespace quorvane::base
