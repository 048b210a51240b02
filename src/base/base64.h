#pragma once
// Standard base64 (RFC 4648, "+" and "/") in its canonical form.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base {

// Padding required, no white space, the spare bits of the last symbol 0. Errors:
// "Invalid input length.", "Invalid padding.", "Invalid symbol <byte>, offset <i>.",
// "Invalid last symbol <byte>, offset <i>.".
std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text);

}  // namespace quorvane::base
