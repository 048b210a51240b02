// Parameters of the texture effect, which renders a generated pattern at the size of the
// layer. `effectType` names the pattern: "perlin", "plasma", "worley", "voronoi",
// "checker", "gradient" or "whiteNoise" (exact names; any other text, the empty default
// included, makes the effect fail with "Unknown texture sub-type: " and the text). Every
// other field is a setting of some of these patterns.
//
// Nearly every setting is optional: none means "the effect's own default", so the record
// carries no numeric defaults. An optional field reads null as none. `octaves` and `seed`
// are read leniently (any number, rounded half away from zero and clamped to u32). The
// four unit fields belong to the size before them and default to "%"; the effect reads
// "%" and "percent" as percent of the shorter image side and any other text as pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct TextureParameters {
  std::string effectType;      // the pattern
  std::optional<float> phase;  // cycles; only the fractional part counts
  std::optional<float> featureSize;
  std::string featureSizeUnit = qj::default_unit_percent();
  std::optional<uint32_t> octaves;
  std::optional<float> lacunarity;
  std::optional<float> persistence;
  std::optional<uint32_t> seed;
  std::optional<float> flow;  // turns
  std::optional<float> flowDepth;
  std::string flowDepthUnit = qj::default_unit_percent();
  std::optional<float> colorPhase;
  std::optional<float> colorSpread;
  std::optional<float> saturation;
  std::optional<float> lightness;
  std::optional<float> cellSize;
  std::string cellSizeUnit = qj::default_unit_percent();
  std::optional<float> jitter;
  std::optional<std::string> worleyMode;   // "f2", "f2MinusF1"; else nearest distance
  std::optional<std::string> paletteMode;  // "grayscale"; else coloured cells
  std::optional<float> lightnessFloor;
  std::optional<std::string>
      gradientMode;  // "radial", "conic", "diamond", "reflected"; else linear
  std::optional<float> startX;
  std::optional<float> startY;
  std::optional<float> endX;
  std::optional<float> endY;
  std::optional<float> centerX;
  std::optional<float> centerY;
  std::optional<float> edgeX;
  std::optional<float> edgeY;
  std::optional<float> angle;          // degrees
  std::optional<std::string> palette;  // a gradient preset or "custom" (none: "custom")
  std::vector<ColorStop> stops;        // of a "custom" gradient
  std::optional<std::string> colorA;   // "#rrggbb"
  std::optional<std::string> colorB;
  std::optional<std::string> patternMode;  // "stripes"; else a checkerboard
  std::optional<float> tileSize;
  std::string tileSizeUnit = qj::default_unit_percent();
  std::optional<std::string> colorMode;  // "rgb"; else grey noise
  std::optional<float> brightnessMin;
  std::optional<float> brightnessMax;
};

inline const auto& describe(qj::tag<TextureParameters>) {
  using R = TextureParameters;
  static const auto desc = qj::record<R>("TextureParameters")
                               .field("effectType", &R::effectType)
                               .field("phase", &R::phase)
                               .field("featureSize", &R::featureSize)
                               .field("featureSizeUnit", &R::featureSizeUnit)
                               .field("octaves", &R::octaves)
                               .with(qj::read_lenient_number_texture)
                               .field("lacunarity", &R::lacunarity)
                               .field("persistence", &R::persistence)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_number_texture)
                               .field("flow", &R::flow)
                               .field("flowDepth", &R::flowDepth)
                               .field("flowDepthUnit", &R::flowDepthUnit)
                               .field("colorPhase", &R::colorPhase)
                               .field("colorSpread", &R::colorSpread)
                               .field("saturation", &R::saturation)
                               .field("lightness", &R::lightness)
                               .field("cellSize", &R::cellSize)
                               .field("cellSizeUnit", &R::cellSizeUnit)
                               .field("jitter", &R::jitter)
                               .field("worleyMode", &R::worleyMode)
                               .field("paletteMode", &R::paletteMode)
                               .field("lightnessFloor", &R::lightnessFloor)
                               .field("gradientMode", &R::gradientMode)
                               .field("startX", &R::startX)
                               .field("startY", &R::startY)
                               .field("endX", &R::endX)
                               .field("endY", &R::endY)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("edgeX", &R::edgeX)
                               .field("edgeY", &R::edgeY)
                               .field("angle", &R::angle)
                               .field("palette", &R::palette)
                               .field("stops", &R::stops)
                               .field("colorA", &R::colorA)
                               .field("colorB", &R::colorB)
                               .field("patternMode", &R::patternMode)
                               .field("tileSize", &R::tileSize)
                               .field("tileSizeUnit", &R::tileSizeUnit)
                               .field("colorMode", &R::colorMode)
                               .field("brightnessMin", &R::brightnessMin)
                               .field("brightnessMax", &R::brightnessMax);
  return desc;
}

// The record from a JSON object (by key) or array (by position); the first form borrows
// the value, the second takes it over, with the same results and error texts.
std::expected<TextureParameters, std::string> parse_texture_parameters(const qj::Value& v);
std::expected<TextureParameters, std::string> parse_texture_parameters(qj::Value&& v);

// A copy for a render at `scale` (clamped to 0..1): each of `featureSize`, `flowDepth`,
// `cellSize` and `tileSize` that is present and whose unit is "px" in any letter case is
// multiplied by the scale; everything else is copied unchanged. A NaN scale changes
// nothing. `p` is left as it is.
TextureParameters clone_texture_parameters(const TextureParameters& p, float scale);

}  // namespace quorvane::effects
