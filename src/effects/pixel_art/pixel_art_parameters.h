// Parameters of the "pixel_art" effect: the image is reduced to coarse cells, mapped onto a
// small palette (a built-in palette, or colours sampled from a gradient preset or from
// `stops`) and optionally given an ordered dither. The palette, pattern, distance and band
// names are those of the dither effect's engine, which interprets them.
//
// Every key is optional; values are stored as given (no range limits, no unit resolved).
// `paletteCount` is read leniently (rounded, clamped to 0..4294967295).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct PixelArtParameters {
  float pixelSize = 0.6f;
  std::string pixelSizeUnit = qj::default_unit_percent();
  std::string palette = qj::default_palette_gameboy();
  std::vector<ColorStop> stops;
  uint32_t paletteCount = 8;
  bool dither = false;
  std::string ditherPattern = qj::default_pattern_bayer4();
  float pixelDitherStrength = 1.0f;
  float pixelGamma = 1.0f;
  std::string pixelDistanceMode = "rgb";
  std::string pixelPaletteBandMode = "even";
  float paletteCycle = 0.0f;
};

inline const auto& describe(qj::tag<PixelArtParameters>) {
  using R = PixelArtParameters;
  static const auto desc = qj::record<R>("PixelArtParameters")
                               .field("pixelSize", &R::pixelSize)
                               .field("pixelSizeUnit", &R::pixelSizeUnit)
                               .field("palette", &R::palette)
                               .field("stops", &R::stops)
                               .field("paletteCount", &R::paletteCount)
                               .with(qj::read_lenient_u32)
                               .field("dither", &R::dither)
                               .field("ditherPattern", &R::ditherPattern)
                               .field("pixelDitherStrength", &R::pixelDitherStrength)
                               .field("pixelGamma", &R::pixelGamma)
                               .field("pixelDistanceMode", &R::pixelDistanceMode)
                               .field("pixelPaletteBandMode", &R::pixelPaletteBandMode)
                               .field("paletteCycle", &R::paletteCycle);
  return desc;
}

std::expected<PixelArtParameters, std::string> parse_pixel_art_parameters(const qj::Value& v);

}  // namespace quorvane::effects
