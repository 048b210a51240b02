// Parameters of texture displacement, shared by the kinds "texture_displacement",
// "liquid_flow", "viscous_ribbons" and "caustic_ripples" (which differ only in the starting
// values the editor writes): every pixel moves by an offset read from a map, which is the
// frame itself, an uploaded asset (`assetId`), a noise field, a built-in FORM field,
// fracture cells or water drops, with an optional glass finish.
//
// Every key is optional; `assetId` takes null as none. The reader stores texts unchecked
// (the resolver knows the map sources, modes, boundaries, channels and FORM types and
// reports the first unknown one); `procSeed` is read leniently (rounded, clamped to
// 0..4294967295). The reader exists for a value the caller keeps and for one it hands
// over, with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct TextureDisplacementParameters {
  std::string mapSource = "self";
  std::optional<std::string> assetId;
  std::string displaceMode = "gradient";
  float strength = 5.0f;
  std::string strengthUnit = qj::default_unit_percent();
  float angle = 0.0f;
  float procScale = 120.0f;
  uint32_t procSeed = 0;
  std::string formType = "curl";
  float formRotation = 0.0f;
  float formShift = 0.0f;
  float liquidity = 3.0f;
  float flow = 0.0f;
  float flowDepth = 1.0f;
  float smoothing = 0.0f;
  std::string smoothingUnit = qj::default_unit_percent();
  std::string boundary = "clamp";
  std::string channel = "luminance";
  float glassRoughness = 0.0f;
  float glassDispersion = 0.0f;
  float glassSpecular = 0.0f;
  float glassFresnel = 0.0f;
  float glassAmbient = 0.0f;
  float glassLightAngle = 0.0f;
  float dropDensity = 0.55f;
  float fractureCrackWidth = 0.08f;
  float fractureSpread = 0.7f;
};

inline const auto& describe(qj::tag<TextureDisplacementParameters>) {
  using R = TextureDisplacementParameters;
  static const auto desc = qj::record<R>("TextureDisplacementParameters")
                               .field("mapSource", &R::mapSource)
                               .field("assetId", &R::assetId)
                               .field("displaceMode", &R::displaceMode)
                               .field("strength", &R::strength)
                               .field("strengthUnit", &R::strengthUnit)
                               .field("angle", &R::angle)
                               .field("procScale", &R::procScale)
                               .field("procSeed", &R::procSeed)
                               .with(qj::read_lenient_u32)
                               .field("formType", &R::formType)
                               .field("formRotation", &R::formRotation)
                               .field("formShift", &R::formShift)
                               .field("liquidity", &R::liquidity)
                               .field("flow", &R::flow)
                               .field("flowDepth", &R::flowDepth)
                               .field("smoothing", &R::smoothing)
                               .field("smoothingUnit", &R::smoothingUnit)
                               .field("boundary", &R::boundary)
                               .field("channel", &R::channel)
                               .field("glassRoughness", &R::glassRoughness)
                               .field("glassDispersion", &R::glassDispersion)
                               .field("glassSpecular", &R::glassSpecular)
                               .field("glassFresnel", &R::glassFresnel)
                               .field("glassAmbient", &R::glassAmbient)
                               .field("glassLightAngle", &R::glassLightAngle)
                               .field("dropDensity", &R::dropDensity)
                               .field("fractureCrackWidth", &R::fractureCrackWidth)
                               .field("fractureSpread", &R::fractureSpread);
  return desc;
}

std::expected<TextureDisplacementParameters, std::string> parse_texture_displacement_parameters(
    const qj::Value& v);
std::expected<TextureDisplacementParameters, std::string> parse_texture_displacement_parameters(
    qj::Value&& v);

// Key table: the member index of a key ("mapSource" 0 ... "fractureSpread" 26), compared
// byte for byte (no trimming, no case folding); any other key, the empty key included,
// gives displacement_parameters_no_field and the reader skips it with its value.
inline constexpr size_t displacement_parameters_no_field = 27;
size_t match_displacement_parameters_field(std::string_view key);

}  // namespace quorvane::effects
