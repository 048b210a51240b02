// The built-in colour palettes: colour sets of early home computers and game consoles and
// ink sets of print processes. Colour effects that let the user pick a palette by name look
// it up here and receive its colours in table order (repeated colours stay in place).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::effects {

// Red, green, blue.
using PaletteColor = std::array<uint8_t, 3>;

struct BuiltinPalette {
  std::string_view id;
  std::span<const PaletteColor> colors;
};

// Every built-in palette, in table order.
std::span<const BuiltinPalette> builtin_palettes();

// A new copy of the palette whose id equals `id` exactly (case-sensitive, no trimming), or
// nothing for any other id, the empty one included.
std::optional<std::vector<PaletteColor>> builtin_palette_by_id(std::string_view id);

}  // namespace quorvane::effects
