// Parameters of the airbrush look, the member "airbrush" of the "filter" umbrella (there is
// no effect type of its own; the umbrella's `effectType` key is skipped): an airbrush
// radius and smoothness, detail amount, mask fade and fidelity, clarity and edge
// highlights, a glow (strength, threshold, soft knee, radius, cloud noise, tint), spray,
// saturation and a seed.
//
// The reader stores every value as read; `airbrushSeed` is read leniently. The two unit
// fields take "%" or "percent" as percent of the shorter image side and any other text as
// pixels. The dispatchers read the parameters in place; the GPU-residency check reads its
// own copy and, when that fails, sends the effect down the CPU path without a message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct AirbrushParameters {
  float airbrushSmoothness = 0.68f;
  float airbrushRadius = 1.4f;
  std::string airbrushRadiusUnit = qj::default_unit_percent();
  float airbrushDetail = 0.38f;
  float airbrushDetailMaskFade = 0.45f;
  float airbrushDetailFidelity = 0.72f;
  float airbrushClarity = 0.0f;
  float airbrushEdgeHighlights = 0.18f;
  float airbrushGlow = 0.32f;
  float airbrushGlowThreshold = 0.64f;
  float airbrushGlowSoftKnee = 0.14f;
  float airbrushGlowRadius = 2.4f;
  std::string airbrushGlowRadiusUnit = qj::default_unit_percent();
  float airbrushGlowCloudNoise = 0.0f;
  std::string airbrushGlowTint = "#ffffff";
  float airbrushSpray = 0.16f;
  float airbrushSaturation = 1.08f;
  uint32_t airbrushSeed = 0;
};

inline const auto& describe(qj::tag<AirbrushParameters>) {
  using R = AirbrushParameters;
  static const auto desc = qj::record<R>("AirbrushParameters")
                               .field("airbrushSmoothness", &R::airbrushSmoothness)
                               .field("airbrushRadius", &R::airbrushRadius)
                               .field("airbrushRadiusUnit", &R::airbrushRadiusUnit)
                               .field("airbrushDetail", &R::airbrushDetail)
                               .field("airbrushDetailMaskFade", &R::airbrushDetailMaskFade)
                               .field("airbrushDetailFidelity", &R::airbrushDetailFidelity)
                               .field("airbrushClarity", &R::airbrushClarity)
                               .field("airbrushEdgeHighlights", &R::airbrushEdgeHighlights)
                               .field("airbrushGlow", &R::airbrushGlow)
                               .field("airbrushGlowThreshold", &R::airbrushGlowThreshold)
                               .field("airbrushGlowSoftKnee", &R::airbrushGlowSoftKnee)
                               .field("airbrushGlowRadius", &R::airbrushGlowRadius)
                               .field("airbrushGlowRadiusUnit", &R::airbrushGlowRadiusUnit)
                               .field("airbrushGlowCloudNoise", &R::airbrushGlowCloudNoise)
                               .field("airbrushGlowTint", &R::airbrushGlowTint)
                               .field("airbrushSpray", &R::airbrushSpray)
                               .field("airbrushSaturation", &R::airbrushSaturation)
                               .field("airbrushSeed", &R::airbrushSeed)
                               .with(qj::read_lenient_u32);
  return desc;
}

// The record from a JSON object (by key) or array (by position); the first form reads the
// value in place, the second takes it over, with the same results and error texts.
std::expected<AirbrushParameters, std::string> parse_airbrush_parameters(const qj::Value& v);
std::expected<AirbrushParameters, std::string> parse_airbrush_parameters(qj::Value&& v);

// The GPU-residency check's read: from its own copy of `parameters`; none when the read
// fails (nothing is reported; the CPU path reads again and reports).
std::optional<AirbrushParameters> read_airbrush_parameters_for_residency(
    const qj::Value& parameters);

}  // namespace quorvane::effects
