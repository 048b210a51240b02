// Parameters of the glass and film surfaces laid over the image:
//
//   CrackedIceParameters      "cracked_ice": a frosty ice plate with branching fissures that
//                             bends, splits, tints and frosts the picture behind it
//   PlasticWrapParameters     "plastic_wrap": stretched glossy film whose oriented wrinkles
//                             bend the picture and catch highlights
//   ScratchedGlassParameters  "scratched_glass": directional micro-scratches that refract
//                             and split the image and lay a tinted haze over it
//   ReededGlassParameters     "reeded_glass": parallel lens strips that displace the image
//                             across the strips and light the ridged surface
//
// The readers store numbers unlimited and texts unchecked; the effects clamp and fall back.
// Every size comes with a unit text: exactly "%" or "percent" is percent of the shorter
// image side, any other text pixels. Tints are four integers 0-255 (red, green, blue,
// alpha), never colour texts; seeds are read leniently (rounded, clamped).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

inline std::string default_cylindrical() {
  return "cylindrical";
}
inline std::string default_reeds() {
  return "reeds";
}

struct CrackedIceParameters {
  float iceScale = 7.0f;
  std::string iceScaleUnit = qj::default_unit_percent();
  float iceRefraction = 0.75f;
  std::string iceRefractionUnit = qj::default_unit_percent();
  float iceCrackWidth = 0.18f;
  std::string iceCrackWidthUnit = qj::default_unit_percent();
  float iceCrackDensity = 0.68f;
  float iceBranching = 0.62f;
  float iceFrost = 0.42f;
  float iceAbsorption = 0.32f;
  float iceCaustics = 0.5f;
  float iceRelief = 0.66f;
  float iceDispersion = 0.22f;
  float iceLightAngle = 132.0f;  // degrees
  float iceSpecular = 0.46f;
  float iceAmbient = 0.62f;
  std::array<uint8_t, 4> iceTint = {214, 244, 255, 255};  // alpha scales absorption and frost
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<CrackedIceParameters>) {
  using R = CrackedIceParameters;
  static const auto desc = qj::record<R>("CrackedIceParameters")
                               .field("iceScale", &R::iceScale)
                               .field("iceScaleUnit", &R::iceScaleUnit)
                               .field("iceRefraction", &R::iceRefraction)
                               .field("iceRefractionUnit", &R::iceRefractionUnit)
                               .field("iceCrackWidth", &R::iceCrackWidth)
                               .field("iceCrackWidthUnit", &R::iceCrackWidthUnit)
                               .field("iceCrackDensity", &R::iceCrackDensity)
                               .field("iceBranching", &R::iceBranching)
                               .field("iceFrost", &R::iceFrost)
                               .field("iceAbsorption", &R::iceAbsorption)
                               .field("iceCaustics", &R::iceCaustics)
                               .field("iceRelief", &R::iceRelief)
                               .field("iceDispersion", &R::iceDispersion)
                               .field("iceLightAngle", &R::iceLightAngle)
                               .field("iceSpecular", &R::iceSpecular)
                               .field("iceAmbient", &R::iceAmbient)
                               .field("iceTint", &R::iceTint)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

struct PlasticWrapParameters {
  float plasticScale = 4.0f;
  std::string plasticScaleUnit = qj::default_unit_percent();
  float plasticRefraction = 0.55f;
  std::string plasticRefractionUnit = qj::default_unit_percent();
  float plasticTensionAngle = 35.0f;  // degrees
  float plasticStretch = 0.55f;
  float plasticCrinkle = 0.72f;
  float plasticHighlight = 0.72f;
  float plasticRoughness = 0.32f;
  float plasticDispersion = 0.16f;
  float plasticHaze = 0.12f;
  float plasticLightAngle = 125.0f;                           // degrees
  std::array<uint8_t, 4> plasticTint = {238, 246, 255, 255};  // alpha scales haze, highlights
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<PlasticWrapParameters>) {
  using R = PlasticWrapParameters;
  static const auto desc = qj::record<R>("PlasticWrapParameters")
                               .field("plasticScale", &R::plasticScale)
                               .field("plasticScaleUnit", &R::plasticScaleUnit)
                               .field("plasticRefraction", &R::plasticRefraction)
                               .field("plasticRefractionUnit", &R::plasticRefractionUnit)
                               .field("plasticTensionAngle", &R::plasticTensionAngle)
                               .field("plasticStretch", &R::plasticStretch)
                               .field("plasticCrinkle", &R::plasticCrinkle)
                               .field("plasticHighlight", &R::plasticHighlight)
                               .field("plasticRoughness", &R::plasticRoughness)
                               .field("plasticDispersion", &R::plasticDispersion)
                               .field("plasticHaze", &R::plasticHaze)
                               .field("plasticLightAngle", &R::plasticLightAngle)
                               .field("plasticTint", &R::plasticTint)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

struct ScratchedGlassParameters {
  float scratchAngle = 18.0f;  // degrees
  float scratchDensity = 0.72f;
  float scratchLength = 9.0f;
  std::string scratchLengthUnit = qj::default_unit_percent();
  float scratchWidth = 0.12f;
  std::string scratchWidthUnit = qj::default_unit_percent();
  float scratchRoughness = 0.58f;
  float scratchRefraction = 0.32f;
  std::string scratchRefractionUnit = qj::default_unit_percent();
  float scratchDispersion = 0.18f;
  float scratchHaze = 0.08f;
  std::array<uint8_t, 4> scratchTint = {236, 246, 255, 255};  // alpha scales the haze
  float scratchLightAngle = 138.0f;                           // degrees
  float scratchSpecular = 0.6f;
  float scratchAmbient = 0.78f;
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<ScratchedGlassParameters>) {
  using R = ScratchedGlassParameters;
  static const auto desc = qj::record<R>("ScratchedGlassParameters")
                               .field("scratchAngle", &R::scratchAngle)
                               .field("scratchDensity", &R::scratchDensity)
                               .field("scratchLength", &R::scratchLength)
                               .field("scratchLengthUnit", &R::scratchLengthUnit)
                               .field("scratchWidth", &R::scratchWidth)
                               .field("scratchWidthUnit", &R::scratchWidthUnit)
                               .field("scratchRoughness", &R::scratchRoughness)
                               .field("scratchRefraction", &R::scratchRefraction)
                               .field("scratchRefractionUnit", &R::scratchRefractionUnit)
                               .field("scratchDispersion", &R::scratchDispersion)
                               .field("scratchHaze", &R::scratchHaze)
                               .field("scratchTint", &R::scratchTint)
                               .field("scratchLightAngle", &R::scratchLightAngle)
                               .field("scratchSpecular", &R::scratchSpecular)
                               .field("scratchAmbient", &R::scratchAmbient)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

struct ReededGlassParameters {
  float reedWidth = 2.0f;
  std::string reedWidthUnit = qj::default_unit_percent();
  float amount = 1.5f;  // peak displacement; negative displaces the other way
  std::string amountUnit = qj::default_unit_percent();
  float angle = 90.0f;                          // degrees, along the reeds
  std::string profile = default_cylindrical();  // "round", "sawtooth"; else cylindrical
  float dispersion = 0.2f;
  std::string surfaceMode = default_reeds();  // "lenticular", "grid"; else reeds
  float surfaceDepth = 0.35f;
  float surfaceLightAngle = 135.0f;  // degrees
  float surfaceSpecular = 0.35f;
  float surfaceAmbient = 0.55f;
  float surfaceRidgeSharpness = 0.62f;
};

inline const auto& describe(qj::tag<ReededGlassParameters>) {
  using R = ReededGlassParameters;
  static const auto desc = qj::record<R>("ReededGlassParameters")
                               .field("reedWidth", &R::reedWidth)
                               .field("reedWidthUnit", &R::reedWidthUnit)
                               .field("amount", &R::amount)
                               .field("amountUnit", &R::amountUnit)
                               .field("angle", &R::angle)
                               .field("profile", &R::profile)
                               .field("dispersion", &R::dispersion)
                               .field("surfaceMode", &R::surfaceMode)
                               .field("surfaceDepth", &R::surfaceDepth)
                               .field("surfaceLightAngle", &R::surfaceLightAngle)
                               .field("surfaceSpecular", &R::surfaceSpecular)
                               .field("surfaceAmbient", &R::surfaceAmbient)
                               .field("surfaceRidgeSharpness", &R::surfaceRidgeSharpness);
  return desc;
}

inline constexpr size_t cracked_ice_field_count = 18;
inline constexpr size_t plastic_wrap_field_count = 14;
inline constexpr size_t scratched_glass_field_count = 16;
inline constexpr size_t reeded_glass_field_count = 13;

// Either form (object by key, array by position); any other value fails with the
// invalid-type text expecting "struct " and the record's name.
std::expected<CrackedIceParameters, std::string> parse_cracked_ice_parameters(const qj::Value& v);
std::expected<PlasticWrapParameters, std::string> parse_plastic_wrap_parameters(const qj::Value& v);
std::expected<ScratchedGlassParameters, std::string> parse_scratched_glass_parameters(
    const qj::Value& v);
std::expected<ReededGlassParameters, std::string> parse_reeded_glass_parameters(const qj::Value& v);

// The expectation text of the reeded glass record's invalid-type error.
std::string expecting_reeded_glass_parameters();

// Position of the field a key names, compared exactly; the field count for any other key.
size_t cracked_ice_parameters_field_for_key(std::string_view key);
size_t plastic_wrap_parameters_field_for_key(std::string_view key);
size_t scratched_glass_parameters_field_for_key(std::string_view key);
size_t reeded_glass_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
