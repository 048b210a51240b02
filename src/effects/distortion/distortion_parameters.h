// The one parameter record of the distortion family: "distortion" (where `distortionType`
// chooses the warp) and the kinds wave, ripple, bulge, swirl, pinch, fisheye, twirl,
// kaleidoscope, dimension_lens, liquid_glass, starburst_warp, phoenix_flow,
// prismatic_refraction, heat_mirage, spectral_tear and spectral_smear, each of which reads
// the whole record and uses its own members. The umbrella's `effectType` key is skipped.
//
// 82 members, 72 floats and 10 texts, every one with a default; counts and seeds are floats
// too. The reader stores every number and text as given: the distortion module applies the
// ranges, converts the unit members ("%"/"percent" of the smaller side, anything else
// pixels) and maps the texts, failing with "Unknown distortion type: ..." for a
// `distortionType` it does not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// Holds plain values with no checks of its own; `distortion_resident_params` turns them into a
// `ResolvedDistortion` for one frame size, so the same record can give different pixel lengths on
// different frames. The initialisers here are the defaults a caller gets. Those in
// `ResolvedDistortion` are separate and differ: 6 kaleidoscope segments here, 2 there.
struct DistortionParameters {
  // Kept as text rather than as `DistortionMode`, so a misspelt type still parses; the error comes
  // later, when `distortion_mode_of` looks the name up.
  std::string distortionType = "wave";
  // With a percent unit, the default 3 on a 1920 x 1080 frame is 3% of 1080, or 32.4 pixels; with
  // any other unit text it is 3 pixels. A misspelt unit therefore means pixels and raises no
  // error.
  float amplitude = 3.0f;
  std::string amplitudeUnit = qj::default_unit_percent();
  // The record has one frequency while the resolved block has both `wave_omega` and
  // `ripple_omega`, so wave and ripple draw on the same number and a new default here affects
  // both.
  float frequency = 5.0f;
  float phase = 0.0f;
  std::string waveform = "sine";
  float angle = 0.0f;
  float chromatic = 0.0f;
  float decay = 1.0f;
  float bulgeStrength = 30.0f;
  float bulgeRadius = 0.7f;
  float swirlAngle = 180.0f;
  float swirlRadius = 0.8f;
  // One centre serves the whole record: no warp has a centre member of its own, and the resolved
  // block likewise holds a single `cx`, `cy`.
  float centerX = 0.5f;
  float centerY = 0.5f;
  float pinchStrength = 50.0f;
  float pinchRadius = 0.6f;
  float pinchFalloff = 2.0f;
  // Strength and radius are the only fisheye inputs, yet the resolved block holds three values
  // (`fisheye_k1`, `fisheye_radius`, `fisheye_aperture`), so these two do not map one to one.
  float fisheyeStrength = 50.0f;
  float fisheyeRadius = 1.0f;
  float twirlAngle = 240.0f;
  float twirlRadius = 0.8f;
  float twirlFalloff = 2.0f;
  float kaleidoSegments = 6.0f;
  float kaleidoRotation = 0.0f;
  // The resolved block carries the inverse, `kaleido_inverse_zoom`: a zoom of 2 corresponds to 0.5
  // there, and the default 1 is its own inverse.
  float kaleidoZoom = 1.0f;
  // Second input of `distortion_mode_of`, next to `distortionType`: the mode can depend on both
  // texts, so neither should be changed without looking at the other.
  std::string dimensionLensMode = "dimension";
  float dimensionRadius = 0.42f;
  float dimensionSmoothness = 0.22f;
  float dimensionPower = 55.0f;
  // The seven dimension numbers stand in the same order as the `lens_` values of the resolved
  // block, where this one's counterpart is named `lens_zoom`.
  float dimensionScale = 1.08f;
  float dimensionDispersion = 0.16f;
  float dimensionSpecular = 0.24f;
  float dimensionRim = 0.18f;
  float starburstRays = 14.0f;
  float starburstScale = 18.0f;
  float starburstPower = 1.35f;
  float starburstGravity = 0.25f;
  float starburstRotation = 0.0f;
  // Corresponds to starburst kind 1, which is also the initial `starburst_kind` of the resolved
  // block; burst is 0 and spiral is 2.
  std::string starburstMode = "kaleido";
  float starburstChromatic = 0.18f;
  // No unit text accompanies the phoenix, starburst or mirage scales, so a caller cannot switch
  // them between percent and pixels as with the tear and smear lengths.
  float phoenixScale = 140.0f;
  float phoenixPower = 36.0f;
  float phoenixPhase = 0.0f;
  float phoenixLiquidity = 5.0f;
  float phoenixRotation = 0.0f;
  float phoenixGravity = 0.12f;
  float phoenixChromatic = 0.08f;
  float prismAngle = 24.0f;
  float prismStrength = 34.0f;
  float prismDispersion = 0.35f;
  float prismFacets = 9.0f;
  float prismBevel = 0.38f;
  float prismShift = 0.0f;
  float mirageAmount = 30.0f;
  float mirageScale = 92.0f;
  float miragePhase = 0.0f;
  float mirageVerticalBias = 0.28f;
  float mirageChromatic = 0.14f;
  float tearAngle = -18.0f;
  // Distance and band scale have separate units, so one can be in percent and the other in pixels.
  // In percent on a 1920 x 1080 frame, the defaults give 18% of 1080 = 194.4 pixels and 7.5% = 81
  // pixels.
  float tearDistance = 18.0f;
  std::string tearDistanceUnit = qj::default_unit_percent();
  float tearBandScale = 7.5f;
  std::string tearBandScaleUnit = qj::default_unit_percent();
  float tearDensity = 0.58f;
  float tearJaggedness = 0.78f;
  float tearThreshold = 0.12f;
  // Belongs to the tear although it lacks the prefix; the smear has its own `smearSpectralSpread`.
  // The name is also the JSON key, so renaming the key would stop existing input from setting it.
  float spectralSpread = 0.72f;
  float tearPhase = 0.0f;
  // A float holds every whole number exactly only up to 16,777,216; a seed of 16,777,217 is stored
  // as 16,777,216 and gives the same result as that seed.
  float tearSeed = 0.0f;
  float smearAngle = 162.0f;
  float smearDistance = 42.0f;
  std::string smearDistanceUnit = qj::default_unit_percent();
  // In percent this is 0.45 of one percent, not 45%: 4.86 pixels on a 1080-pixel smaller side.
  // Members such as `bulgeRadius` = 0.7 have no unit text and are not read this way.
  float smearStreakScale = 0.45f;
  std::string smearStreakScaleUnit = qj::default_unit_percent();
  float smearDensity = 0.82f;
  float smearJaggedness = 0.58f;
  float smearThreshold = 0.06f;
  float smearSpectralSpread = 0.82f;
  float smearPhase = 0.0f;
  float smearSeed = 0.0f;
  // Has no effect on wave, ripple, bulge and swirl (modes 0 to 3), which always clamp: "wrap" with
  // the default type changes nothing.
  std::string edgeMode = "clamp";
};

// The tag only selects the overload; as its template argument lies in this namespace, an
// unqualified call from the JSON code can find the function by argument-dependent lookup. The
// return type is deduced, so the body must stay visible in the header, and `inline` lets several
// sources include it.
inline const auto& describe(qj::tag<DistortionParameters>) {
  using R = DistortionParameters;
  // Built once, on the first call, with the thread-safe initialisation of a local static. Each
  // entry ties a JSON key to a member, and the compiler does not compare the two spellings. A new
  // member needs a line here as well as its initialiser above, or input cannot set it.
  static const auto desc = qj::record<R>("DistortionParameters")
                               .field("distortionType", &R::distortionType)
                               .field("amplitude", &R::amplitude)
                               .field("amplitudeUnit", &R::amplitudeUnit)
                               .field("frequency", &R::frequency)
                               .field("phase", &R::phase)
                               .field("waveform", &R::waveform)
                               .field("angle", &R::angle)
                               .field("chromatic", &R::chromatic)
                               .field("decay", &R::decay)
                               .field("bulgeStrength", &R::bulgeStrength)
                               .field("bulgeRadius", &R::bulgeRadius)
                               .field("swirlAngle", &R::swirlAngle)
                               .field("swirlRadius", &R::swirlRadius)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("pinchStrength", &R::pinchStrength)
                               .field("pinchRadius", &R::pinchRadius)
                               .field("pinchFalloff", &R::pinchFalloff)
                               .field("fisheyeStrength", &R::fisheyeStrength)
                               .field("fisheyeRadius", &R::fisheyeRadius)
                               .field("twirlAngle", &R::twirlAngle)
                               .field("twirlRadius", &R::twirlRadius)
                               .field("twirlFalloff", &R::twirlFalloff)
                               .field("kaleidoSegments", &R::kaleidoSegments)
                               .field("kaleidoRotation", &R::kaleidoRotation)
                               .field("kaleidoZoom", &R::kaleidoZoom)
                               .field("dimensionLensMode", &R::dimensionLensMode)
                               .field("dimensionRadius", &R::dimensionRadius)
                               .field("dimensionSmoothness", &R::dimensionSmoothness)
                               .field("dimensionPower", &R::dimensionPower)
                               .field("dimensionScale", &R::dimensionScale)
                               .field("dimensionDispersion", &R::dimensionDispersion)
                               .field("dimensionSpecular", &R::dimensionSpecular)
                               .field("dimensionRim", &R::dimensionRim)
                               .field("starburstRays", &R::starburstRays)
                               .field("starburstScale", &R::starburstScale)
                               .field("starburstPower", &R::starburstPower)
                               .field("starburstGravity", &R::starburstGravity)
                               .field("starburstRotation", &R::starburstRotation)
                               .field("starburstMode", &R::starburstMode)
                               .field("starburstChromatic", &R::starburstChromatic)
                               .field("phoenixScale", &R::phoenixScale)
                               .field("phoenixPower", &R::phoenixPower)
                               .field("phoenixPhase", &R::phoenixPhase)
                               .field("phoenixLiquidity", &R::phoenixLiquidity)
                               .field("phoenixRotation", &R::phoenixRotation)
                               .field("phoenixGravity", &R::phoenixGravity)
                               .field("phoenixChromatic", &R::phoenixChromatic)
                               .field("prismAngle", &R::prismAngle)
                               .field("prismStrength", &R::prismStrength)
                               .field("prismDispersion", &R::prismDispersion)
                               .field("prismFacets", &R::prismFacets)
                               .field("prismBevel", &R::prismBevel)
                               .field("prismShift", &R::prismShift)
                               .field("mirageAmount", &R::mirageAmount)
                               .field("mirageScale", &R::mirageScale)
                               .field("miragePhase", &R::miragePhase)
                               .field("mirageVerticalBias", &R::mirageVerticalBias)
                               .field("mirageChromatic", &R::mirageChromatic)
                               .field("tearAngle", &R::tearAngle)
                               .field("tearDistance", &R::tearDistance)
                               .field("tearDistanceUnit", &R::tearDistanceUnit)
                               .field("tearBandScale", &R::tearBandScale)
                               .field("tearBandScaleUnit", &R::tearBandScaleUnit)
                               .field("tearDensity", &R::tearDensity)
                               .field("tearJaggedness", &R::tearJaggedness)
                               .field("tearThreshold", &R::tearThreshold)
                               .field("spectralSpread", &R::spectralSpread)
                               .field("tearPhase", &R::tearPhase)
                               .field("tearSeed", &R::tearSeed)
                               .field("smearAngle", &R::smearAngle)
                               .field("smearDistance", &R::smearDistance)
                               .field("smearDistanceUnit", &R::smearDistanceUnit)
                               .field("smearStreakScale", &R::smearStreakScale)
                               .field("smearStreakScaleUnit", &R::smearStreakScaleUnit)
                               .field("smearDensity", &R::smearDensity)
                               .field("smearJaggedness", &R::smearJaggedness)
                               .field("smearThreshold", &R::smearThreshold)
                               .field("smearSpectralSpread", &R::smearSpectralSpread)
                               .field("smearPhase", &R::smearPhase)
                               .field("smearSeed", &R::smearSeed)
                               .field("edgeMode", &R::edgeMode);
  // The reference stays valid after the call only because `desc` is static.
  return desc;
}

// Success means that the JSON fitted the record, not that the values are usable: ranges and text
// names are still unchecked.
std::expected<DistortionParameters, std::string> parse_distortion_parameters(const qj::Value& v);

}  // namespace quorvane::effects
