#include "base/base64.h"

namespace quorvane::base {

namespace {

int8_t base64_value(char c) {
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

}  // namespace

std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text) {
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

}  // namespace quorvane::base
