// The glyph atlas of the ASCII effect: the resolved cell size and gap, the character ramp
// (darkest first) and one square coverage tile per character, rasterised from the
// compiled-in DejaVu Sans Mono, or for ramps of Chinese, Japanese, Korean, Devanagari or
// Arabic characters from the first installed font of that script's family list.
//
// `ramp` names the character set; the set "custom" takes the characters of `charset`.
// An unknown name (including "standard") gives the standard ramp " .:-=+*#%@".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "effects/ascii/ascii_parameters.h"
#include "effects/runtime/mono_font.h"

namespace quorvane::effects {

struct AsciiGlyphAtlas {
  std::vector<uint8_t> coverage;  // num_chars tiles of glyph_w x glyph_h bytes
  uint32_t glyph_w = 1;
  uint32_t glyph_h = 1;
  uint32_t num_chars = 1;
  uint32_t cell = 3;          // 3..256
  int32_t glyph_offset = 0;   // the tile's corner sits this far right of and below the cell's
  float gamma = 1.0f;         // never negative
  bool color_mode = false;
};

// Script classes that choose the font: 0 none (the built-in font), 1 Chinese, 2 Japanese,
// 3 Korean, 4 Devanagari, 5 Arabic.
enum class AsciiScript : uint8_t { none = 0, chinese, japanese, korean, hindi, arabic };

// The characters of the set named `ramp` (darkest first) and its script; for "custom", the
// characters of `charset`.
struct AsciiRamp {
  std::u32string chars;
  AsciiScript script = AsciiScript::none;
};
AsciiRamp ascii_ramp(std::string_view ramp, std::string_view charset);
AsciiScript detect_ascii_script(std::u32string_view chars);

// The font of a script class (1-5): cached per class for the life of the process; the
// first family of the class's list that the installed fonts have and that parses, else the
// built-in font.
std::shared_ptr<const runtime::ParsedFont> ascii_font_for_script(AsciiScript script);

AsciiGlyphAtlas build_ascii_atlas(const AsciiParameters& params, uint32_t width, uint32_t height);

}  // namespace quorvane::effects
