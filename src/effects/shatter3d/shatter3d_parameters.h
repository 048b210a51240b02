// Parameters of the 3D shatter effect ("shatter_3d", also reached through the "surface"
// umbrella): the image breaks into jittered shards that fly apart from an origin as glass
// plates, spin, tilt, fall, and catch a key light, with cracks and colour dispersion along
// their edges as `progress` grows (0 leaves the image intact).
//
// The reader stores every value as read; `seed` is read leniently (any number, rounded
// half away from zero and clamped to u32). Each unit field belongs to the length before
// it; the effect reads "%" and "percent" as percent of the shorter image side and any other
// text as pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct Shatter3dParameters {
  float progress = 0.45f;
  float originX = 0.5f;  // fraction of the width
  float originY = 0.5f;  // fraction of the height
  float shardSize = 6.5f;
  std::string shardSizeUnit = qj::default_unit_percent();
  float shardJitter = 0.9f;
  float spread = 8.0f;
  std::string spreadUnit = qj::default_unit_percent();
  float gravity = 5.0f;
  std::string gravityUnit = qj::default_unit_percent();
  float spin = 110.0f;  // degrees
  float tilt = 0.65f;
  float depth = 0.55f;
  float gap = 0.25f;
  std::string gapUnit = qj::default_unit_percent();
  float bevel = 0.45f;
  std::string bevelUnit = qj::default_unit_percent();
  float specular = 0.55f;
  float ambient = 0.52f;
  float crackStrength = 0.55f;
  float dispersion = 0.22f;
  float lightAngle = 135.0f;  // degrees
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<Shatter3dParameters>) {
  using R = Shatter3dParameters;
  static const auto desc = qj::record<R>("Shatter3dParameters")
                               .field("progress", &R::progress)
                               .field("originX", &R::originX)
                               .field("originY", &R::originY)
                               .field("shardSize", &R::shardSize)
                               .field("shardSizeUnit", &R::shardSizeUnit)
                               .field("shardJitter", &R::shardJitter)
                               .field("spread", &R::spread)
                               .field("spreadUnit", &R::spreadUnit)
                               .field("gravity", &R::gravity)
                               .field("gravityUnit", &R::gravityUnit)
                               .field("spin", &R::spin)
                               .field("tilt", &R::tilt)
                               .field("depth", &R::depth)
                               .field("gap", &R::gap)
                               .field("gapUnit", &R::gapUnit)
                               .field("bevel", &R::bevel)
                               .field("bevelUnit", &R::bevelUnit)
                               .field("specular", &R::specular)
                               .field("ambient", &R::ambient)
                               .field("crackStrength", &R::crackStrength)
                               .field("dispersion", &R::dispersion)
                               .field("lightAngle", &R::lightAngle)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<Shatter3dParameters, std::string> parse_shatter3d_parameters(const qj::Value& v);

}  // namespace quorvane::effects
