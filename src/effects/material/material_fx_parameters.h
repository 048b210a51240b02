// Parameters of the four surface-material effects that share one GPU material pass:
// "holographic_foil" (iridescent rainbow foil with glitter), "liquid_chrome" (rippled,
// reflective liquid metal), "topographic_relief" (shaded relief, contour ink and a paper-map
// wash) and "neon_tube_bloom" (bright areas and edges lit as glowing tubes).
//
// One record carries the field groups of all four (keys beginning `hologram`, `chrome`,
// `topo` and `neon`), the variant name `effectType` and a shared `seed`; each effect reads
// only its own group. The effect dispatch overwrites `effectType` with the kind it
// dispatched on, so a value given in the parameters is checked as a text and stored, but
// never chooses the variant.
//
// The reader stores numbers unlimited and texts unchecked. Sizes come with a unit text:
// exactly "%" or "percent" is percent of the shorter image side, any other text pixels.
// The three colours are four integers 0-255 (red, green, blue, alpha); `seed` is read
// leniently (rounded, clamped).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

inline std::string default_holographic_foil() {
  return "holographic_foil";
}

struct MaterialFxParameters {
  std::string effectType = default_holographic_foil();
  // Holographic foil.
  float hologramScale = 3.2f;
  std::string hologramScaleUnit = qj::default_unit_percent();
  float hologramAngle = 24.0f;  // degrees
  float hologramIntensity = 1.12f;
  float hologramShift = 0.0f;  // turns of the hue circle
  float hologramSaturation = 0.94f;
  float hologramGrain = 0.18f;
  // Liquid chrome.
  float chromeScale = 5.5f;
  std::string chromeScaleUnit = qj::default_unit_percent();
  float chromeWarp = 2.4f;
  std::string chromeWarpUnit = qj::default_unit_percent();
  float chromeReflectivity = 1.05f;
  float chromeContrast = 1.65f;
  float chromeSmoothness = 0.72f;
  float chromeFlow = 0.0f;  // turns; only the fractional part counts
  std::array<uint8_t, 4> chromeTint = {210, 225, 255, 255};
  // Topographic relief.
  float topoSpacing = 3.0f;
  std::string topoSpacingUnit = qj::default_unit_percent();
  float topoHeight = 0.55f;
  float topoInk = 0.72f;
  float topoContourWidth = 0.08f;
  std::string topoContourWidthUnit = qj::default_unit_percent();
  float topoLightAngle = 135.0f;  // degrees
  float topoPosterize = 0.18f;
  std::array<uint8_t, 4> topoTint = {18, 24, 30, 255};
  // Neon tube bloom.
  float neonThreshold = 0.38f;
  float neonIntensity = 1.15f;
  float neonRadius = 7.0f;
  std::string neonRadiusUnit = qj::default_unit_percent();
  float neonDistortion = 1.1f;
  std::string neonDistortionUnit = qj::default_unit_percent();
  float neonHueShift = 0.0f;   // turns
  float neonEdgeWidth = 2.0f;  // always pixels
  std::array<uint8_t, 4> neonColor = {0, 220, 255, 255};
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<MaterialFxParameters>) {
  using R = MaterialFxParameters;
  static const auto desc = qj::record<R>("MaterialFxParameters")
                               .field("effectType", &R::effectType)
                               .field("hologramScale", &R::hologramScale)
                               .field("hologramScaleUnit", &R::hologramScaleUnit)
                               .field("hologramAngle", &R::hologramAngle)
                               .field("hologramIntensity", &R::hologramIntensity)
                               .field("hologramShift", &R::hologramShift)
                               .field("hologramSaturation", &R::hologramSaturation)
                               .field("hologramGrain", &R::hologramGrain)
                               .field("chromeScale", &R::chromeScale)
                               .field("chromeScaleUnit", &R::chromeScaleUnit)
                               .field("chromeWarp", &R::chromeWarp)
                               .field("chromeWarpUnit", &R::chromeWarpUnit)
                               .field("chromeReflectivity", &R::chromeReflectivity)
                               .field("chromeContrast", &R::chromeContrast)
                               .field("chromeSmoothness", &R::chromeSmoothness)
                               .field("chromeFlow", &R::chromeFlow)
                               .field("chromeTint", &R::chromeTint)
                               .field("topoSpacing", &R::topoSpacing)
                               .field("topoSpacingUnit", &R::topoSpacingUnit)
                               .field("topoHeight", &R::topoHeight)
                               .field("topoInk", &R::topoInk)
                               .field("topoContourWidth", &R::topoContourWidth)
                               .field("topoContourWidthUnit", &R::topoContourWidthUnit)
                               .field("topoLightAngle", &R::topoLightAngle)
                               .field("topoPosterize", &R::topoPosterize)
                               .field("topoTint", &R::topoTint)
                               .field("neonThreshold", &R::neonThreshold)
                               .field("neonIntensity", &R::neonIntensity)
                               .field("neonRadius", &R::neonRadius)
                               .field("neonRadiusUnit", &R::neonRadiusUnit)
                               .field("neonDistortion", &R::neonDistortion)
                               .field("neonDistortionUnit", &R::neonDistortionUnit)
                               .field("neonHueShift", &R::neonHueShift)
                               .field("neonEdgeWidth", &R::neonEdgeWidth)
                               .field("neonColor", &R::neonColor)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline constexpr size_t material_fx_field_count = 36;

// Either form (object by key, array by position); any other value fails with
// "invalid type: ..., expected struct MaterialFxParameters".
std::expected<MaterialFxParameters, std::string> parse_material_fx_parameters(const qj::Value& v);

// Position (0-35) of the field a key names, compared exactly; 36 for any other key.
size_t material_fx_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
