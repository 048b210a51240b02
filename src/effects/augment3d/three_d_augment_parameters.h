// Parameters of the 3D augment effect ("three_d_augment"): the input becomes a lit relief
// surface. A height field is taken from the image (`heightSource`), given a material look
// (`mode`: "relief", "glass", "foil", "impasto", "terrain"), lit by a key light and an
// ambient light, and viewed through an orbiting camera.
//
// The last five fields are filled by the editor before each render: `autoProfile` and the
// source effect it was derived from, and `resolvedMode` / `resolvedHeightSource`, which
// stand in for `mode` / `heightSource` while those are "auto". They are optional texts:
// null reads as absent, like a missing key.
//
// The reader stores every value as read (colours unparsed, angles in degrees, unknown mode
// names kept). The dispatchers read the parameters in place; the GPU-residency check reads
// its own copy and treats a failed read as "not resident" without reporting it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ThreeDAugmentParameters {
  std::string mode = qj::default_auto();
  std::string heightSource = qj::default_auto();
  float depth = 0.1f;
  float smoothness = 0.35f;
  float contrast = 0.5f;
  bool invert = false;
  float lightAngle = -35.0f;     // degrees (yaw)
  float lightElevation = 38.0f;  // degrees (pitch)
  float lightIntensity = 1.0f;
  std::string lightColor = "#ffffff";
  float ambient = 0.38f;
  std::string ambientColor = "#ffffff";
  std::string background = "input";  // "input", "transparent", "solid"
  std::string backgroundColor = "#000000";
  float specular = 0.38f;
  float roughness = 0.56f;
  float tiltX = 0.0f;  // degrees
  float tiltY = 0.0f;  // degrees
  float panX = 0.0f;
  float panY = 0.0f;
  float panZ = 0.0f;
  float roll = 0.0f;            // degrees
  float distance = 1.2071068f;  // (1 + sqrt 2) / 2
  float fov = 45.0f;            // degrees
  std::optional<std::string> autoProfile;
  std::optional<std::string> autoSourceEffectId;
  std::optional<std::string> autoSourceLabel;
  std::optional<std::string> resolvedMode;
  std::optional<std::string> resolvedHeightSource;
};

inline const auto& describe(qj::tag<ThreeDAugmentParameters>) {
  using R = ThreeDAugmentParameters;
  static const auto desc = qj::record<R>("ThreeDAugmentParameters")
                               .field("mode", &R::mode)
                               .field("heightSource", &R::heightSource)
                               .field("depth", &R::depth)
                               .field("smoothness", &R::smoothness)
                               .field("contrast", &R::contrast)
                               .field("invert", &R::invert)
                               .field("lightAngle", &R::lightAngle)
                               .field("lightElevation", &R::lightElevation)
                               .field("lightIntensity", &R::lightIntensity)
                               .field("lightColor", &R::lightColor)
                               .field("ambient", &R::ambient)
                               .field("ambientColor", &R::ambientColor)
                               .field("background", &R::background)
                               .field("backgroundColor", &R::backgroundColor)
                               .field("specular", &R::specular)
                               .field("roughness", &R::roughness)
                               .field("tiltX", &R::tiltX)
                               .field("tiltY", &R::tiltY)
                               .field("panX", &R::panX)
                               .field("panY", &R::panY)
                               .field("panZ", &R::panZ)
                               .field("roll", &R::roll)
                               .field("distance", &R::distance)
                               .field("fov", &R::fov)
                               .field("autoProfile", &R::autoProfile)
                               .field("autoSourceEffectId", &R::autoSourceEffectId)
                               .field("autoSourceLabel", &R::autoSourceLabel)
                               .field("resolvedMode", &R::resolvedMode)
                               .field("resolvedHeightSource", &R::resolvedHeightSource);
  return desc;
}

// The record from a JSON object (by key) or array (by position); the first form reads the
// value in place, the second takes it over, with the same results and error texts.
std::expected<ThreeDAugmentParameters, std::string> parse_three_d_augment_parameters(
    const qj::Value& v);
std::expected<ThreeDAugmentParameters, std::string> parse_three_d_augment_parameters(qj::Value&& v);

// The key map: the position (0..28, declaration order) of the field a key names, compared
// exactly and case-sensitively; any other key gives three_d_augment_field_count (29).
inline constexpr size_t three_d_augment_field_count = 29;
size_t three_d_augment_parameters_field_for_key(std::string_view key);

// The height source the effect uses: `heightSource`, or while it is "auto"
// `resolvedHeightSource` ("luminance" when that is absent).
std::string_view effective_height_source(const ThreeDAugmentParameters& p);

// False exactly when the effective height source is "edges" (the edge relief needs the
// frame's bytes on the CPU).
bool three_d_augment_height_is_not_edges(const ThreeDAugmentParameters& p);

// The GPU-residency check: reads its own copy of `parameters`; a failed read, or an
// effective height source of "edges", keeps the effect off the resident path. Nothing is
// reported.
bool three_d_augment_can_run_resident(const qj::Value& parameters);

}  // namespace quorvane::effects
