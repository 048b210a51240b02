// Parameters of the "stipple" effect, which redraws the image as a field of dots in an ink
// colour on a paper colour: blue-noise or jittered-grid placement, dot shape, size, rotation
// and roughness, paper grain and a mono or duotone colouring.
//
// Every key is optional. The reader clamps nothing and accepts any text (the effect draws
// circles for an unknown shape and uses the jittered grid for any distribution other than
// "blue_noise"). `seed` is read leniently (rounded, clamped to 0..4294967295).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct StippleParameters {
  std::string distribution = "blue_noise";
  float spacing = 1.2f;
  std::string spacingUnit = qj::default_unit_percent();
  float jitter = 0.72f;
  float dotScale = 1.1f;
  std::string dotShape = "circle";
  float dotRotation = 0.0f;
  float dotRandomRotation = 0.0f;
  float sizeVariance = 0.34f;
  float density = 0.9f;
  float minDotScale = 0.08f;
  float edgeEmphasis = 0.35f;
  float dotRoughness = 0.18f;
  float paperGrain = 0.08f;
  float gamma = 1.0f;
  uint32_t seed = 0;
  std::string printColorMode = "mono";
  std::string printInkColor = "#101010";
  std::string printPaperColor = "#ffffff";
};

inline const auto& describe(qj::tag<StippleParameters>) {
  using R = StippleParameters;
  static const auto desc = qj::record<R>("StippleParameters")
                               .field("distribution", &R::distribution)
                               .field("spacing", &R::spacing)
                               .field("spacingUnit", &R::spacingUnit)
                               .field("jitter", &R::jitter)
                               .field("dotScale", &R::dotScale)
                               .field("dotShape", &R::dotShape)
                               .field("dotRotation", &R::dotRotation)
                               .field("dotRandomRotation", &R::dotRandomRotation)
                               .field("sizeVariance", &R::sizeVariance)
                               .field("density", &R::density)
                               .field("minDotScale", &R::minDotScale)
                               .field("edgeEmphasis", &R::edgeEmphasis)
                               .field("dotRoughness", &R::dotRoughness)
                               .field("paperGrain", &R::paperGrain)
                               .field("gamma", &R::gamma)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32)
                               .field("printColorMode", &R::printColorMode)
                               .field("printInkColor", &R::printInkColor)
                               .field("printPaperColor", &R::printPaperColor);
  return desc;
}

std::expected<StippleParameters, std::string> parse_stipple_parameters(const qj::Value& v);

}  // namespace quorvane::effects
