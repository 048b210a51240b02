// Parameters of the triangulation effect: points are scattered over the layer, joined into
// triangles, and each triangle is repainted with the layer's colour at its centroid,
// optionally shaded as a pyramid lit from `lightAngle` and optionally outlined in
// `edgeColor`. The effect arrives as a "filter" whose parameters also hold `effectType`
// "triangulation", a key this record skips.
//
// Placements the effect knows: "poisson", "edge_biased"; "uniform" and any other text place
// points uniformly. Styles: "pyramid" (also "pyramids"); "flat" and any other text fill each
// triangle with one colour. The reader clamps nothing (the effect uses at least 3 points and
// limits `depth` to 0..1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct TriangulationParameters {
  uint32_t pointCount = 300;
  std::string distribution = "uniform";
  float edgeBiasStrength = 0.7f;
  bool edgeLines = false;
  std::array<uint8_t, 4> edgeColor = {0, 0, 0, 255};  // red, green, blue, alpha
  std::string style = "flat";
  float depth = 0.65f;
  float lightAngle = 135.0f;  // degrees
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<TriangulationParameters>) {
  using R = TriangulationParameters;
  static const auto desc = qj::record<R>("TriangulationParameters")
                               .field("pointCount", &R::pointCount)
                               .with(qj::read_lenient_u32)
                               .field("distribution", &R::distribution)
                               .field("edgeBiasStrength", &R::edgeBiasStrength)
                               .field("edgeLines", &R::edgeLines)
                               .field("edgeColor", &R::edgeColor)
                               .field("style", &R::style)
                               .field("depth", &R::depth)
                               .field("lightAngle", &R::lightAngle)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

// The form that borrows the value (effect dispatch) and the one that consumes it (the stack
// renderer's residency test, on a copy of the parameters).
std::expected<TriangulationParameters, std::string> parse_triangulation_parameters(
    const qj::Value& v);
std::expected<TriangulationParameters, std::string> parse_triangulation_parameters(qj::Value&& v);

// Key table: the field position (0 "pointCount" .. 8 "seed") a key names, matched exactly;
// none for any other key, whose member the reader skips.
inline constexpr size_t triangulation_parameters_field_count = 9;
std::optional<size_t> triangulation_parameters_field_for_key(std::string_view key);

// Whether the effect may be recorded into an open resident GPU batch: at most this many
// points and no edge-biased placement (which needs the layer's edges on the CPU).
inline constexpr uint32_t triangulation_resident_max_points = 5000;
bool triangulation_may_stay_resident(const TriangulationParameters& p);

}  // namespace quorvane::effects
