// Parameters of the glass tiles effect ("glass_tiles", also reached through the
// "distortion" umbrella): the image is cut into a grid of tiles, each shifted and turned by
// its own random amount; the gaps are painted in a gap colour, and a bevel along the tile
// edges catches a key light, a specular highlight, a tint and a colour dispersion.
//
// Colours are four bytes (red, green, blue, alpha) written as a JSON array of exactly four
// integers 0..255. The reader stores every value as read; `seed` is read leniently. Each
// unit field belongs to the length before it ("%" or "percent": percent of the shorter
// image side; any other text: pixels); the grid offsets are pixels.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct GlassTilesParameters {
  float tileWidth = 5.0f;
  std::string tileWidthUnit = qj::default_unit_percent();
  float tileHeight = 5.0f;
  std::string tileHeightUnit = qj::default_unit_percent();
  float offsetX = 0.0f;  // pixels
  float offsetY = 0.0f;  // pixels
  float displacement = 0.8f;
  std::string displacementUnit = qj::default_unit_percent();
  float rotationJitter = 4.0f;  // degrees
  float gap = 0.0f;
  std::string gapUnit = qj::default_unit_percent();
  std::array<uint8_t, 4> gapColor = {0, 0, 0, 0};
  float bevelWidth = 0.35f;
  std::string bevelWidthUnit = qj::default_unit_percent();
  float bevelStrength = 0.45f;
  std::array<uint8_t, 4> bevelColor = {255, 255, 255, 255};  // alpha scales the tint
  float tileLightAngle = 135.0f;                             // degrees
  float tileSpecular = 0.35f;
  float dispersion = 0.18f;
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<GlassTilesParameters>) {
  using R = GlassTilesParameters;
  static const auto desc = qj::record<R>("GlassTilesParameters")
                               .field("tileWidth", &R::tileWidth)
                               .field("tileWidthUnit", &R::tileWidthUnit)
                               .field("tileHeight", &R::tileHeight)
                               .field("tileHeightUnit", &R::tileHeightUnit)
                               .field("offsetX", &R::offsetX)
                               .field("offsetY", &R::offsetY)
                               .field("displacement", &R::displacement)
                               .field("displacementUnit", &R::displacementUnit)
                               .field("rotationJitter", &R::rotationJitter)
                               .field("gap", &R::gap)
                               .field("gapUnit", &R::gapUnit)
                               .field("gapColor", &R::gapColor)
                               .field("bevelWidth", &R::bevelWidth)
                               .field("bevelWidthUnit", &R::bevelWidthUnit)
                               .field("bevelStrength", &R::bevelStrength)
                               .field("bevelColor", &R::bevelColor)
                               .field("tileLightAngle", &R::tileLightAngle)
                               .field("tileSpecular", &R::tileSpecular)
                               .field("dispersion", &R::dispersion)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<GlassTilesParameters, std::string> parse_glass_tiles_parameters(const qj::Value& v);

}  // namespace quorvane::effects
