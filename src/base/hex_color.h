#pragma once
// The one reader of "#rrggbb" / "#rrggbbaa" colour texts. It never fails: text it cannot
// read is opaque black.

#include <array>
#include <string_view>

namespace quorvane::base {

// Red, green, blue, alpha, each byte / 255; alpha 1 without an alpha pair.
std::array<float, 4> parse_hex_color_rgba(std::string_view text);

}  // namespace quorvane::base
