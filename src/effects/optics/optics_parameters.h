// Parameters of the optics effects: one record shared by "bloom", "diffusion_glow",
// "halation", "lens_flare" and "anamorphic_flare" (each reads only some of its fields),
// and the record of "chromatic_aberration".
//
// The readers store numbers unlimited and texts unchecked; the effects clamp, convert and
// fall back. The effect dispatch overwrites `submode` with the effect's kind after every
// successful read, so a value given in the parameters never chooses the optics effect.
// Units differ between the two records: the optics sizes are percent of the shorter image
// side only for exactly "%" ("percent" means pixels there), while the chromatic
// aberration's `strengthUnit` takes exactly "%" or "percent". Colour texts are six
// hexadecimal digits after any leading "#" (surrounding blanks ignored); any other text is
// white to the effects. Counts are read leniently (rounded, clamped).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

inline std::string default_diffusion_glow() {
  return "diffusion_glow";
}
inline std::string default_color_88ffff() {
  return "#88FFFF";
}
inline std::string default_color_ff6644() {
  return "#FF6644";
}
inline std::string default_continuous() {
  return "continuous";
}

struct OpticsParameters {
  std::string submode = default_diffusion_glow();  // replaced by the effect's kind
  float intensity = 0.9f;
  float threshold = 0.5f;
  float falloff = 1.5f;
  float streakLength = 60.0f;
  std::string streakLengthUnit = qj::default_unit_percent();
  std::string tint = default_color_88ffff();
  float radius = 30.0f;
  std::string radiusUnit = qj::default_unit_percent();
  std::string color = default_color_ff6644();  // the halation glow
  float softness = 0.6f;
  float anchorX = 0.75f;
  float anchorY = 0.25f;
  uint32_t ghostCount = 3;
  float ghostSpacing = 0.32f;
  float ghostSize = 2.2f;
  uint32_t starburstRays = 6;
  float starburstLength = 5.0f;
  bool anchorToCentre = true;
  float angle = 0.0f;  // degrees
  float dispersion = 0.28f;
  float halo = 0.18f;
  float streak = 0.48f;
  float glow = 0.28f;
  uint32_t apertureBlades = 6;
  uint32_t scales = 4;
  std::string sourceMode = qj::default_auto();   // "highlights", "anchor_and_highlights"
  std::string lensProfile = qj::default_auto();  // "spherical_clean", "anamorphic_blue", ...
  float opticalCenterX = 0.5f;
  float opticalCenterY = 0.5f;
  float squeeze = 1.0f;
  float coating = 0.45f;
  float dirt = 0.0f;
  float ghostDensity = 0.55f;
  float ghostFalloff = 0.5f;
  float veilingGlare = 0.28f;
  float starburst = 0.35f;
};

inline const auto& describe(qj::tag<OpticsParameters>) {
  using R = OpticsParameters;
  static const auto desc = qj::record<R>("OpticsParameters")
                               .field("submode", &R::submode)
                               .field("intensity", &R::intensity)
                               .field("threshold", &R::threshold)
                               .field("falloff", &R::falloff)
                               .field("streakLength", &R::streakLength)
                               .field("streakLengthUnit", &R::streakLengthUnit)
                               .field("tint", &R::tint)
                               .field("radius", &R::radius)
                               .field("radiusUnit", &R::radiusUnit)
                               .field("color", &R::color)
                               .field("softness", &R::softness)
                               .field("anchorX", &R::anchorX)
                               .field("anchorY", &R::anchorY)
                               .field("ghostCount", &R::ghostCount)
                               .with(qj::read_lenient_u32)
                               .field("ghostSpacing", &R::ghostSpacing)
                               .field("ghostSize", &R::ghostSize)
                               .field("starburstRays", &R::starburstRays)
                               .with(qj::read_lenient_u32)
                               .field("starburstLength", &R::starburstLength)
                               .field("anchorToCentre", &R::anchorToCentre)
                               .field("angle", &R::angle)
                               .field("dispersion", &R::dispersion)
                               .field("halo", &R::halo)
                               .field("streak", &R::streak)
                               .field("glow", &R::glow)
                               .field("apertureBlades", &R::apertureBlades)
                               .with(qj::read_lenient_u32)
                               .field("scales", &R::scales)
                               .with(qj::read_lenient_u32)
                               .field("sourceMode", &R::sourceMode)
                               .field("lensProfile", &R::lensProfile)
                               .field("opticalCenterX", &R::opticalCenterX)
                               .field("opticalCenterY", &R::opticalCenterY)
                               .field("squeeze", &R::squeeze)
                               .field("coating", &R::coating)
                               .field("dirt", &R::dirt)
                               .field("ghostDensity", &R::ghostDensity)
                               .field("ghostFalloff", &R::ghostFalloff)
                               .field("veilingGlare", &R::veilingGlare)
                               .field("starburst", &R::starburst);
  return desc;
}

struct ChromaticAberrationParameters {
  float strength = 0.5f;
  std::string strengthUnit = qj::default_unit_percent();  // "%" or "percent": percent
  bool radial = false;
  float centerX = 0.5f;
  float centerY = 0.5f;
  float angle = 0.0f;                             // degrees, the linear mode's direction
  std::string sampleMode = default_continuous();  // "transmission" too; else three taps
  uint32_t samples = 64;
};

inline const auto& describe(qj::tag<ChromaticAberrationParameters>) {
  using R = ChromaticAberrationParameters;
  static const auto desc = qj::record<R>("ChromaticAberrationParameters")
                               .field("strength", &R::strength)
                               .field("strengthUnit", &R::strengthUnit)
                               .field("radial", &R::radial)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("angle", &R::angle)
                               .field("sampleMode", &R::sampleMode)
                               .field("samples", &R::samples)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline constexpr size_t optics_field_count = 37;
inline constexpr size_t chromatic_aberration_field_count = 8;

// Either form (object by key, array by position); any other value fails with the
// invalid-type text expecting "struct OpticsParameters" / "struct
// ChromaticAberrationParameters".
std::expected<OpticsParameters, std::string> parse_optics_parameters(const qj::Value& v);
std::expected<ChromaticAberrationParameters, std::string> parse_chromatic_aberration_parameters(
    const qj::Value& v);

// The expectation text of the optics record's invalid-type error.
std::string expecting_optics_parameters();

// Position of the field a key names, compared exactly; the field count for any other key.
size_t optics_parameters_field_for_key(std::string_view key);
size_t chromatic_aberration_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
