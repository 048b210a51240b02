/*
 * Trims Unicode white space from both ends, drops leading '#' signs, then reads six or eight hex
 * digits as pairs. White space is matched on its UTF-8 bytes, forwards at the start and by trying
 * lengths at the end, with no decoding step. Another length or a bad digit gives opaque black, not
 * a half-read colour.
 */
#include "base/hex_color.h"

#include <cstdint>
#include <optional>

namespace quorvane::base {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length in bytes of the Unicode white-space character starting at s[i] (0 when none).
size_t white_space_at(std::string_view s, size_t i) {
  const auto u = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const size_t left = s.size() - i;
  const uint8_t c = u(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && left >= 2 && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && left >= 3 && u(i + 1) == 0x9A && u(i + 2) == 0x80) return 3;
  if (c == 0xE2 && left >= 3) {
    const uint8_t b1 = u(i + 1), b2 = u(i + 2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;
    }
    if (b1 == 0x81 && b2 == 0x9F) return 3;
  }
  if (c == 0xE3 && left >= 3 && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;
  return 0;
}

// Length of the white-space character that ends at s[end - 1] (0 when none).
size_t white_space_before(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    // The match must end exactly at `end`: for E3 80 80 (U+3000), lengths 1 and 2 start on 0x80
    // and give 0, while length 3 matches.
    if (white_space_at(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::array<float, 4> parse_hex_color_rgba(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e) {
    size_t n = white_space_at(text, b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    size_t n = white_space_before(text.substr(0, e), e);
    if (n == 0 || e - n < b) break;
    e -= n;
  }
  std::string_view s = text.substr(b, e - b);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  constexpr std::array<float, 4> kBlack{0.0f, 0.0f, 0.0f, 1.0f};
  if (s.size() != 6 && s.size() != 8) return kBlack;
  std::array<float, 4> out{0.0f, 0.0f, 0.0f, 1.0f};
  // Six digits make three passes, so `out[3]` keeps its 1; the pair "80" gives 8 * 16 + 0 = 128,
  // stored as 128 / 255, about 0.502.
  for (size_t p = 0; p < s.size() / 2; ++p) {
    int hi = hex_digit(s[p * 2]), lo = hex_digit(s[p * 2 + 1]);
    if (hi < 0 || lo < 0) return kBlack;
    out[p] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

}  // namespace quorvane::base
