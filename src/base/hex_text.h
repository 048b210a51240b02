#pragma once
// Bytes as lower-case hexadecimal text, two digits a byte, as digests (SHA-256 and the like)
// are written.

#include <span>
#include <string>

namespace quorvane::base {

inline std::string lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace quorvane::base
