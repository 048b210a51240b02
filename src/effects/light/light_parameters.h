// Parameters of the light effects:
//
//   LongShadowParameters      "long_shadow": dark pixels cast a long soft shadow along one
//                             direction
//   LightElevationParameters  "light_elevation": the image's luminance read as relief and
//                             lit by a directional light above the plane
//   SpotLightParameters       "spot_light": a round spot of light with a fully lit core,
//                             a fall-off and a blend with the pixels
//
// The readers store numbers unlimited and texts unchecked; the effects clamp and fall back
// to their default behaviour for texts they do not know. Colours are four integers 0-255
// (red, green, blue, alpha). Keys are each record's own: the light elevation and spot light
// spell `colourBlend`, `lightColour` and `colour`, the long shadow `longShadowColor`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

inline std::string default_multiply() {
  return "multiply";
}
inline std::string default_screen() {
  return "screen";
}
inline std::string default_quadratic() {
  return "quadratic";
}

struct LongShadowParameters {
  float longShadowAngle = 45.0f;  // degrees; 0 right, 90 down
  float longShadowLength = 18.0f;
  std::string longShadowLengthUnit = qj::default_unit_percent();  // "%", "percent"; else px
  float longShadowSoftness = 0.55f;
  float longShadowIntensity = 0.65f;
  float longShadowThreshold = 0.32f;
  float longShadowKnee = 0.14f;
  uint32_t longShadowSamples = 56;
  std::array<uint8_t, 4> longShadowColor = {0, 0, 0, 255};  // alpha scales the strength
  std::string longShadowBlend = default_multiply();  // "normal", "source-over"; else multiply
};

inline const auto& describe(qj::tag<LongShadowParameters>) {
  using R = LongShadowParameters;
  static const auto desc = qj::record<R>("LongShadowParameters")
                               .field("longShadowAngle", &R::longShadowAngle)
                               .field("longShadowLength", &R::longShadowLength)
                               .field("longShadowLengthUnit", &R::longShadowLengthUnit)
                               .field("longShadowSoftness", &R::longShadowSoftness)
                               .field("longShadowIntensity", &R::longShadowIntensity)
                               .field("longShadowThreshold", &R::longShadowThreshold)
                               .field("longShadowKnee", &R::longShadowKnee)
                               .field("longShadowSamples", &R::longShadowSamples)
                               .with(qj::read_lenient_u32)
                               .field("longShadowColor", &R::longShadowColor)
                               .field("longShadowBlend", &R::longShadowBlend);
  return desc;
}

struct LightElevationParameters {
  float azimuth = 135.0f;   // degrees counter-clockwise from +x, y up the image
  float elevation = 30.0f;  // degrees above the plane
  float heightScale = 3.0f;
  float ambient = 0.25f;
  float intensity = 1.2f;
  float colourBlend = 0.0f;
  std::array<uint8_t, 4> lightColour = {255, 250, 230, 255};  // alpha unused
};

inline const auto& describe(qj::tag<LightElevationParameters>) {
  using R = LightElevationParameters;
  static const auto desc = qj::record<R>("LightElevationParameters")
                               .field("azimuth", &R::azimuth)
                               .field("elevation", &R::elevation)
                               .field("heightScale", &R::heightScale)
                               .field("ambient", &R::ambient)
                               .field("intensity", &R::intensity)
                               .field("colourBlend", &R::colourBlend)
                               .field("lightColour", &R::lightColour);
  return desc;
}

struct SpotLightParameters {
  float centerX = 0.5f;  // fractions of the width and height
  float centerY = 0.5f;
  float radius = 30.0f;
  std::string radiusUnit = qj::default_unit_percent();  // "%", "percent": of the diagonal
  float innerRadius = 0.3f;                             // fraction of `radius`
  float intensity = 1.0f;
  std::array<uint8_t, 4> colour = {255, 240, 200, 255};  // alpha scales `intensity`
  std::string spotFalloff = default_quadratic();         // "linear", "gaussian"; else quadratic
  std::string blend = default_screen();  // "add", "multiply", "replace"; else screen
};

inline const auto& describe(qj::tag<SpotLightParameters>) {
  using R = SpotLightParameters;
  static const auto desc = qj::record<R>("SpotLightParameters")
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("radius", &R::radius)
                               .field("radiusUnit", &R::radiusUnit)
                               .field("innerRadius", &R::innerRadius)
                               .field("intensity", &R::intensity)
                               .field("colour", &R::colour)
                               .field("spotFalloff", &R::spotFalloff)
                               .field("blend", &R::blend);
  return desc;
}

inline constexpr size_t long_shadow_field_count = 10;
inline constexpr size_t light_elevation_field_count = 7;
inline constexpr size_t spot_light_field_count = 9;

// Either form (object by key, array by position); any other value fails with the
// invalid-type text expecting "struct " and the record's name.
std::expected<LongShadowParameters, std::string> parse_long_shadow_parameters(const qj::Value& v);
std::expected<LightElevationParameters, std::string> parse_light_elevation_parameters(
    const qj::Value& v);
std::expected<SpotLightParameters, std::string> parse_spot_light_parameters(const qj::Value& v);

// The expectation text of the long shadow record's invalid-type error.
std::string expecting_long_shadow_parameters();

// Position of the field a key names, compared exactly; the field count for any other key.
size_t long_shadow_parameters_field_for_key(std::string_view key);
size_t light_elevation_parameters_field_for_key(std::string_view key);
size_t spot_light_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
