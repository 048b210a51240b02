// Parameters of the broken glass effect ("broken_glass"): a pane shattered from an impact
// point, with shards clustered around the impact, radial cracks running out from it,
// cracks drawn with a highlight and a shadow edge, shards that are displaced, turned,
// embossed and lit, a texture along the cracks, optional gaps between the shards with a
// fill ("none", "color" with `gapColor`, "crackColor"/"crack_color" with `shadowColor`),
// and a seed for the random layout.
//
// Colours are four bytes (red, green, blue, alpha) written as a JSON array of exactly four
// integers 0..255. The counts and the seed are read leniently (any number, rounded half
// away from zero and clamped to u32). Everything else is stored as read; the effect applies
// its own limits. Unit fields: "%" or "percent" is percent of the shorter image side (of
// the image diagonal for `radialJaggedness`); any other text means pixels.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct BrokenGlassParameters {
  float impactX = 0.5f;  // fraction of the width
  float impactY = 0.5f;  // fraction of the height
  uint32_t shardCount = 70;
  float clusterRadius = 0.6f;  // relative to half the diagonal
  float radialBias = 0.8f;
  uint32_t radialCount = 6;
  float radialLength = 1.8f;  // relative to half the diagonal
  float radialJaggedness = 0.25f;
  std::string radialJaggednessUnit = qj::default_unit_percent();
  float crackThickness = 0.16f;
  std::string crackThicknessUnit = qj::default_unit_percent();
  float thicknessFalloff = 0.35f;
  float minThickness = 0.035f;
  std::string minThicknessUnit = qj::default_unit_percent();
  std::array<uint8_t, 4> highlightColor = {255, 255, 255, 255};
  float highlightIntensity = 0.65f;
  std::array<uint8_t, 4> shadowColor = {0, 0, 0, 255};
  float shadowIntensity = 0.35f;
  float shadowWidth = 0.06f;
  std::string shadowWidthUnit = qj::default_unit_percent();
  float shardDisplacement = 0.7f;
  std::string shardDisplacementUnit = qj::default_unit_percent();
  float shardRotation = 0.7f;  // degrees
  float shardRelief = 0.22f;
  float shardLightAngle = 135.0f;  // degrees
  float shardSpecular = 0.55f;
  float crackTexture = 0.3f;  // strength, not a name
  float crackTextureFreq = 0.04f;
  float shardGap = 0.0f;
  std::string shardGapUnit = qj::default_unit_percent();
  std::string gapFill = "none";
  std::array<uint8_t, 4> gapColor = {0, 0, 0, 255};
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<BrokenGlassParameters>) {
  using R = BrokenGlassParameters;
  static const auto desc = qj::record<R>("BrokenGlassParameters")
                               .field("impactX", &R::impactX)
                               .field("impactY", &R::impactY)
                               .field("shardCount", &R::shardCount)
                               .with(qj::read_lenient_u32)
                               .field("clusterRadius", &R::clusterRadius)
                               .field("radialBias", &R::radialBias)
                               .field("radialCount", &R::radialCount)
                               .with(qj::read_lenient_u32)
                               .field("radialLength", &R::radialLength)
                               .field("radialJaggedness", &R::radialJaggedness)
                               .field("radialJaggednessUnit", &R::radialJaggednessUnit)
                               .field("crackThickness", &R::crackThickness)
                               .field("crackThicknessUnit", &R::crackThicknessUnit)
                               .field("thicknessFalloff", &R::thicknessFalloff)
                               .field("minThickness", &R::minThickness)
                               .field("minThicknessUnit", &R::minThicknessUnit)
                               .field("highlightColor", &R::highlightColor)
                               .field("highlightIntensity", &R::highlightIntensity)
                               .field("shadowColor", &R::shadowColor)
                               .field("shadowIntensity", &R::shadowIntensity)
                               .field("shadowWidth", &R::shadowWidth)
                               .field("shadowWidthUnit", &R::shadowWidthUnit)
                               .field("shardDisplacement", &R::shardDisplacement)
                               .field("shardDisplacementUnit", &R::shardDisplacementUnit)
                               .field("shardRotation", &R::shardRotation)
                               .field("shardRelief", &R::shardRelief)
                               .field("shardLightAngle", &R::shardLightAngle)
                               .field("shardSpecular", &R::shardSpecular)
                               .field("crackTexture", &R::crackTexture)
                               .field("crackTextureFreq", &R::crackTextureFreq)
                               .field("shardGap", &R::shardGap)
                               .field("shardGapUnit", &R::shardGapUnit)
                               .field("gapFill", &R::gapFill)
                               .field("gapColor", &R::gapColor)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<BrokenGlassParameters, std::string> parse_broken_glass_parameters(const qj::Value& v);

}  // namespace quorvane::effects
