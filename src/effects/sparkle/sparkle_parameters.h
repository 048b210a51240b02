// Parameters of the sparkle effect: a star-filter overlay of cross-, star- or dot-shaped
// glints, by default on the image's brightest spots. Positions captured from a render can
// be locked: while `lockPositions` is set and `lockedPositions` is not empty, the effect
// draws those instead of placing sparkles anew.
//
// `seed` is read leniently (any number, rounded half away from zero and clamped to u32);
// the other numbers are plain f32; no field is optional. The effect interprets the names:
// `shape` "cross4", "star6", "cross8", "dot" (others draw "cross4"); `placement`
// "highlights", "evenGrid" (others scatter at random); a unit of "%" or "percent" is a
// percentage of the shorter image side, any other text pixels.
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

struct SparkleParameters {
  float density = 80.0f;  // sparkles per million image pixels
  float size = 24.0f;
  std::string sizeUnit = qj::default_unit_px();
  float minDistance = 0.0f;
  std::string minDistanceUnit = qj::default_unit_percent();
  float sizeVariance = 0.6f;
  std::string shape = qj::default_shape_cross4();
  float angle = 0.0f;  // degrees
  std::string placement = qj::default_placement_highlights();
  float highlightThreshold = 0.7f;
  float brightness = 1.0f;
  std::string color = qj::default_color_white();
  uint32_t seed = 0;
  bool lockPositions = false;
  std::vector<LockedSparklePosition> lockedPositions;
};

inline const auto& describe(qj::tag<SparkleParameters>) {
  using R = SparkleParameters;
  static const auto desc = qj::record<R>("SparkleParameters")
                               .field("density", &R::density)
                               .field("size", &R::size)
                               .field("sizeUnit", &R::sizeUnit)
                               .field("minDistance", &R::minDistance)
                               .field("minDistanceUnit", &R::minDistanceUnit)
                               .field("sizeVariance", &R::sizeVariance)
                               .field("shape", &R::shape)
                               .field("angle", &R::angle)
                               .field("placement", &R::placement)
                               .field("highlightThreshold", &R::highlightThreshold)
                               .field("brightness", &R::brightness)
                               .field("color", &R::color)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32)
                               .field("lockPositions", &R::lockPositions)
                               .field("lockedPositions", &R::lockedPositions);
  return desc;
}

// The record from a JSON object (by key) or array (by position); the first form borrows
// the value, the second takes it over, with the same results and error texts.
std::expected<SparkleParameters, std::string> parse_sparkle_parameters(const qj::Value& v);
std::expected<SparkleParameters, std::string> parse_sparkle_parameters(qj::Value&& v);

// The position (1 to 15) of the field that `key` names, matched exactly; any other key
// gives sparkle_skipped_key (16).
inline constexpr size_t sparkle_skipped_key = 16;
size_t sparkle_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
