// Parameters of the reaction fusion effect ("Flow" in the interface): a generated material
// pattern (cells, veils, coral, strands, plasma, blooms, marble, wood, lava, caustics,
// contours) that is shaped, turned into pixels by an output mode and composited over the
// source image.
//
// The reader stores every value as read. `warpIterations` and `seed` are read leniently
// (any number, rounded half away from zero and clamped to u32); the other numbers are
// plain f32; no field is optional, so null is an error everywhere. The effect interprets
// the names: an unknown `style` selects the "veils" family, an unknown output mode
// "luminance"; the mode comes from `outputMode`, or from `outputMap` when `outputMode` is
// exactly "tint". `scaleUnit` "%" or "percent" means percent of the shorter image side,
// any other text pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ReactionFusionParameters {
  std::string style = "veils";
  float scale = 72.0f;
  std::string scaleUnit = qj::default_unit_px();
  float flow = 0.58f;
  float sourceInfluence = 0.62f;
  float reaction = 0.68f;
  float sharpness = 1.75f;
  float detail = 5.0f;  // noise octaves; a fraction fades the last one in
  float roughness = 2.03f;
  float falloff = 0.52f;
  float warpScale = 1.55f;
  uint32_t warpIterations = 1;
  float ridgeSharpness = 2.0f;
  float fieldBlend = 0.5f;
  float anisotropy = 0.0f;
  float anisoAngle = 0.0f;  // degrees
  float phase = 0.0f;       // only the fractional part counts
  uint32_t seed = 0;
  std::string outputMode = "tint";
  std::string outputMap = "tint";
  std::string compositeColor = "#FF00F6";
  std::string duotoneColor = "#0A0A2A";
  float compositeOpacity = 0.62f;
  float outputContrast = 1.08f;
  float outputGamma = 1.0f;
  bool invertOutput = false;
  std::string colormap = "cyberpunk";  // a gradient preset; other names use `stops`
  std::vector<ColorStop> stops;
  bool invertColormap = false;
  float lightAngle = 135.0f;
  float lightElevation = 45.0f;
  float lightStrength = 1.0f;
};

inline const auto& describe(qj::tag<ReactionFusionParameters>) {
  using R = ReactionFusionParameters;
  static const auto desc = qj::record<R>("ReactionFusionParameters")
                               .field("style", &R::style)
                               .field("scale", &R::scale)
                               .field("scaleUnit", &R::scaleUnit)
                               .field("flow", &R::flow)
                               .field("sourceInfluence", &R::sourceInfluence)
                               .field("reaction", &R::reaction)
                               .field("sharpness", &R::sharpness)
                               .field("detail", &R::detail)
                               .field("roughness", &R::roughness)
                               .field("falloff", &R::falloff)
                               .field("warpScale", &R::warpScale)
                               .field("warpIterations", &R::warpIterations)
                               .with(qj::read_lenient_u32)
                               .field("ridgeSharpness", &R::ridgeSharpness)
                               .field("fieldBlend", &R::fieldBlend)
                               .field("anisotropy", &R::anisotropy)
                               .field("anisoAngle", &R::anisoAngle)
                               .field("phase", &R::phase)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32)
                               .field("outputMode", &R::outputMode)
                               .field("outputMap", &R::outputMap)
                               .field("compositeColor", &R::compositeColor)
                               .field("duotoneColor", &R::duotoneColor)
                               .field("compositeOpacity", &R::compositeOpacity)
                               .field("outputContrast", &R::outputContrast)
                               .field("outputGamma", &R::outputGamma)
                               .field("invertOutput", &R::invertOutput)
                               .field("colormap", &R::colormap)
                               .field("stops", &R::stops)
                               .field("invertColormap", &R::invertColormap)
                               .field("lightAngle", &R::lightAngle)
                               .field("lightElevation", &R::lightElevation)
                               .field("lightStrength", &R::lightStrength);
  return desc;
}

// The record from a JSON object (by key) or array (by position); the first form borrows
// the value, the second takes it over, with the same results and error texts.
std::expected<ReactionFusionParameters, std::string> parse_reaction_fusion_parameters(
    const qj::Value& v);
std::expected<ReactionFusionParameters, std::string> parse_reaction_fusion_parameters(
    qj::Value&& v);

}  // namespace quorvane::effects
