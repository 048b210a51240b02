// Parameters of the ASCII effect, the member "ascii" of the "texture" umbrella (its
// `effectType` key is skipped): the image redrawn as a grid of character cells, each cell's
// character chosen by its brightness from a ramp (darkest first) and drawn over a
// background colour.
//
// `ramp` names a built-in ramp or "custom" (the characters of `charset`); any other name,
// "standard" included, uses " .:-=+*#%@". `colorMode` "color" draws each character in its
// cell's average colour, anything else in `fgColor`. Colours are four bytes (red, green,
// blue, alpha) written as a JSON array of exactly four integers 0..255. Everything is
// stored as read. Unit fields: "%" or "percent" is percent of the shorter image side, any
// other text pixels.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct AsciiParameters {
  float cellSize = 10.0f;
  std::string cellSizeUnit = qj::default_unit_px();
  float cellGap = 0.0f;  // negative: characters overlap their neighbours
  std::string cellGapUnit = qj::default_unit_px();
  float fontWeight = 400.0f;  // 100..900
  std::string ramp = qj::default_ramp_standard();
  std::string charset = qj::default_ascii_charset();
  std::string colorMode = "mono";
  std::array<uint8_t, 4> fgColor = {220, 220, 220, 255};  // alpha scales coverage
  std::array<uint8_t, 4> bgColor = {12, 12, 12, 255};
  bool invert = false;
  float gamma = 1.0f;
};

inline const auto& describe(qj::tag<AsciiParameters>) {
  using R = AsciiParameters;
  static const auto desc = qj::record<R>("AsciiParameters")
                               .field("cellSize", &R::cellSize)
                               .field("cellSizeUnit", &R::cellSizeUnit)
                               .field("cellGap", &R::cellGap)
                               .field("cellGapUnit", &R::cellGapUnit)
                               .field("fontWeight", &R::fontWeight)
                               .field("ramp", &R::ramp)
                               .field("charset", &R::charset)
                               .field("colorMode", &R::colorMode)
                               .field("fgColor", &R::fgColor)
                               .field("bgColor", &R::bgColor)
                               .field("invert", &R::invert)
                               .field("gamma", &R::gamma);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<AsciiParameters, std::string> parse_ascii_parameters(const qj::Value& v);

}  // namespace quorvane::effects
