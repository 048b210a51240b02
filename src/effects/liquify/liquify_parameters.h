// Parameters of the liquify kind of the "distortion" effect (its `effectType` key is
// skipped): a list of brush anchors, each of which pushes ("forward_warp"), twirls
// ("twirl"), pinches ("pucker") or swells ("bloat") the image around a point, with the
// unit of the anchors' radii, the sampling switch and the edge mode of the whole effect.
//
// Every key is optional, in the record and in each anchor. Values are stored as given:
// the effect clamps positions, converts `radiusUnit` ("%"/"percent" of the shorter side,
// anything else pixels) and takes unknown texts as "forward_warp" and "clamp".
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct LiquifyAnchor {
  std::string kind = "forward_warp";
  float x = 0.0f;  // centre, fractions of width and height
  float y = 0.0f;
  float dx = 0.0f;  // push of a forward warp, fractions of the shorter side
  float dy = 0.0f;
  float radius = 8.0f;  // in the record's `radiusUnit`
  float strength = 1.0f;
};

struct LiquifyParameters {
  std::vector<LiquifyAnchor> anchors;
  std::string radiusUnit = "%";
  bool bilinear = true;
  std::string boundary = "clamp";
};

inline const auto& describe(qj::tag<LiquifyAnchor>) {
  using R = LiquifyAnchor;
  static const auto desc = qj::record<R>("LiquifyAnchor")
                               .field("kind", &R::kind)
                               .field("x", &R::x)
                               .field("y", &R::y)
                               .field("dx", &R::dx)
                               .field("dy", &R::dy)
                               .field("radius", &R::radius)
                               .field("strength", &R::strength);
  return desc;
}

inline const auto& describe(qj::tag<LiquifyParameters>) {
  using R = LiquifyParameters;
  static const auto desc = qj::record<R>("LiquifyParameters")
                               .field("anchors", &R::anchors)
                               .field("radiusUnit", &R::radiusUnit)
                               .field("bilinear", &R::bilinear)
                               .field("boundary", &R::boundary);
  return desc;
}

std::expected<LiquifyParameters, std::string> parse_liquify_parameters(const qj::Value& v);
// The `anchors` list: a JSON array whose every element is one anchor.
std::expected<std::vector<LiquifyAnchor>, std::string> parse_liquify_anchors(const qj::Value& v);

}  // namespace quorvane::effects
