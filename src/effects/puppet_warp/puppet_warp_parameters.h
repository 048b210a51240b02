// Parameters of the puppet warp kind of the "distortion" effect (its `effectType` key is
// skipped), also the `params` of the mesh command: the pins the user places and drags, and
// the settings of the triangle mesh that carries the image between them.
//
// Every key is optional, in the record and in each pin. Values are stored as given: the
// warp uses the first 32 pins, clamps positions and takes unknown mesh and rotation names
// as "normal" and "manual". `showMesh`, `boundary` and `stiffness` travel with the record;
// the warp does not read them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// One pin: its rest position on the undeformed image and its dragged position, as
// fractions of (width - 1) and (height - 1); a fixed pin stays at rest.
struct PuppetPin {
  std::string id;
  float restX = 0.5f;
  float restY = 0.5f;
  float x = 0.5f;
  float y = 0.5f;
  float rotationDeg = 0.0f;
  std::string rotationMode = "manual";  // "auto" adds the turn implied by the other pins
  float depth = 0.0f;                   // greater depth lies in front where the mesh overlaps
  bool fixed = false;
};

struct PuppetWarpParameters {
  std::vector<PuppetPin> pins;
  bool bilinear = true;
  std::string meshMode = "normal";     // "normal", "rigid", "distort"
  std::string meshDensity = "normal";  // "fewer", "normal", "more"
  float meshExpansion = 2.0f;          // pixels beyond the image on every side
  bool showMesh = true;
  std::string boundary = "clamp";
  float stiffness = 1.0f;
};

inline const auto& describe(qj::tag<PuppetPin>) {
  using R = PuppetPin;
  static const auto desc = qj::record<R>("PuppetPin")
                               .field("id", &R::id)
                               .field("restX", &R::restX)
                               .field("restY", &R::restY)
                               .field("x", &R::x)
                               .field("y", &R::y)
                               .field("rotationDeg", &R::rotationDeg)
                               .field("rotationMode", &R::rotationMode)
                               .field("depth", &R::depth)
                               .field("fixed", &R::fixed);
  return desc;
}

inline const auto& describe(qj::tag<PuppetWarpParameters>) {
  using R = PuppetWarpParameters;
  static const auto desc = qj::record<R>("PuppetWarpParameters")
                               .field("pins", &R::pins)
                               .field("bilinear", &R::bilinear)
                               .field("meshMode", &R::meshMode)
                               .field("meshDensity", &R::meshDensity)
                               .field("meshExpansion", &R::meshExpansion)
                               .field("showMesh", &R::showMesh)
                               .field("boundary", &R::boundary)
                               .field("stiffness", &R::stiffness);
  return desc;
}

std::expected<PuppetWarpParameters, std::string> parse_puppet_warp_parameters(const qj::Value& v);
// The pin list: a JSON array whose every element is one pin, in order, without limit.
std::expected<std::vector<PuppetPin>, std::string> parse_puppet_pins(const qj::Value& v);

}  // namespace quorvane::effects
