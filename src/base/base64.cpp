#include "base/base64.h"

#include <algorithm>

namespace quorvane::base {

namespace {

constexpr int8_t base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_text(char c, size_t offset) {
  return std::to_string(static_cast<unsigned>(static_cast<unsigned char>(c))) + ", offset " +
         std::to_string(offset) + ".";
}

// The value of each byte as a base64 symbol, 0xff for any other byte.
struct SymbolTable {
  uint8_t v[256];
  constexpr SymbolTable() : v{} {
    for (int c = 0; c < 256; ++c) {
      const int8_t x = base64_value(static_cast<char>(c));
      v[c] = x < 0 ? 0xff : static_cast<uint8_t>(x);
    }
  }
};
constexpr SymbolTable kSymbols{};

// The groups of four symbols before the last group, decoded into `out`; false at the first
// byte that is not a symbol (the careful loop below then names it).
bool decode_full_groups(std::string_view text, size_t groups, uint8_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  uint32_t bad = 0;
  for (size_t g = 0; g < groups; ++g, in += 4, out += 3) {
    const uint32_t a = kSymbols.v[in[0]], b = kSymbols.v[in[1]], c = kSymbols.v[in[2]], d = kSymbols.v[in[3]];
    bad |= a | b | c | d;
    const uint32_t w = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<uint8_t>(w >> 16);
    out[1] = static_cast<uint8_t>(w >> 8);
    out[2] = static_cast<uint8_t>(w);
    if ((g & 1023) == 1023 && (bad & 0x80)) return false;
  }
  return (bad & 0x80) == 0;
}

std::expected<std::vector<uint8_t>, std::string> decode_careful(std::string_view text);

}  // namespace

std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() < 8) return decode_careful(text);
  // Every group but the last (which may hold padding) in one pass; the last one, and any
  // failure, through the careful loop. The last group is decoded first, so the output is
  // allocated once at its final size (growing it by the tail would copy all of it).
  const size_t groups = text.size() / 4 - 1;
  auto tail = decode_careful(text.substr(groups * 4));
  if (!tail) return decode_careful(text);
  std::vector<uint8_t> out(groups * 3 + tail->size());
  if (!decode_full_groups(text, groups, out.data())) return decode_careful(text);
  std::copy(tail->begin(), tail->end(), out.begin() + static_cast<std::ptrdiff_t>(groups * 3));
  return out;
}

namespace {

std::expected<std::vector<uint8_t>, std::string> decode_careful(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid input length."));
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t body = text.size() - pad;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    const int8_t v = base64_value(text[i]);
    if (v < 0) {
      if (text[i] == '=') return std::unexpected(std::string("Invalid padding."));
      return std::unexpected("Invalid symbol " + symbol_text(text[i], i));
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // The spare low bits of the last character must be 0.
  if (bits > 0 && acc != 0) {
    return std::unexpected("Invalid last symbol " + symbol_text(text[body - 1], body - 1));
  }
  return out;
}

}  // namespace

}  // namespace quorvane::base
