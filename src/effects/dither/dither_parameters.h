// Parameters of the dither effect. The effect is reached by its own type "dither" and as
// the member "dither" of the "texture" umbrella; either way the whole `parameters` value is
// this record and `effectType` is skipped like any key the record does not know.
//
// Groups, in declaration order: the method and error-diffusion basics; quantisation to
// per-channel levels or to palette colours (a gradient preset by name, or "custom" with
// `stops`); tone; the dither cell size (`dotSize` in its unit, or from `dpi` when
// `scaleMode` is "dpi"); two procedural modulation fields (primary and secondary) for the
// "procedural" method; the settings of the "modulated_diffuse" method.
//
// Every selector is a free text stored as read; the dither effect recognises its own names
// (and fails on an unknown `method` with "Unknown dither method: "). `seed` is read
// leniently into u64, `levels` and `paletteCount` into u32 (any number, rounded half away
// from zero and clamped); no other value is limited here. Unit fields: "%" or "percent" is
// percent of the shorter image side, any other text pixels. Note the two kernel defaults:
// `kernel` "floyd_steinberg", `baseKernel` "floyd".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct DitherParameters {
  // Method and diffusion basics.
  std::string method = qj::default_error_diffusion();
  std::string pattern = qj::default_pattern_bayer4();  // matrix of "ordered"
  std::string kernel = qj::default_floyd_steinberg();  // kernel of "error_diffusion"
  bool serpentine = true;
  uint64_t seed = 0;
  // Quantisation and palette.
  std::string quantMode = qj::default_levels();  // "levels" or "palette"
  uint32_t levels = 2;
  std::string channels = "rgb";  // "rgb" or "mono"
  std::string palette = "viridis";
  std::vector<ColorStop> stops;  // of a "custom" palette
  uint32_t paletteCount = 4;
  std::string distanceMode = "luminance";
  float paletteCycle = 0.0f;
  std::string paletteBandMode = "even";
  // Tone.
  float strength = 1.0f;
  float luminanceThreshold = 0.0f;
  float gamma = 1.0f;
  // Cell size and density.
  float dotSize = 1.0f;
  std::string dotSizeUnit = qj::default_unit_px();
  std::string densityMode = "downsample";
  std::string scaleMode = qj::default_mode_pitch();
  float dpi = 72.0f;
  // Procedural fields.
  std::string fieldPattern = "value_noise";
  float fieldScale = 4.0f;
  std::string fieldScaleUnit = qj::default_unit_px();
  float fieldAngle = 0.0f;
  float fieldIntensity = 0.5f;
  float fieldPhase = 0.0f;
  std::string fieldWarpSource = "none";
  float fieldWarpAmount = 0.0f;
  std::string fieldBlendMode = "off";
  std::string fieldSecondaryPattern = "value_noise";
  float fieldSecondaryScale = 13.0f;
  std::string fieldSecondaryScaleUnit = qj::default_unit_percent();
  float fieldSecondaryAngle = 0.0f;
  float fieldSecondaryIntensity = 0.5f;
  float fieldSecondaryPhase = 0.0f;
  // Modulated diffusion.
  float diffuseAngle = 0.0f;
  float contrast = 1.5f;
  float attenuation = 1.0f;
  float waveAmplitude = 0.0f;
  float waveCycles = 0.0f;
  std::string baseKernel = qj::default_kernel_floyd();
  float bleed = 0.0f;
  float smoothing = 0.0f;
  bool contrastAware = false;
};

inline const auto& describe(qj::tag<DitherParameters>) {
  using R = DitherParameters;
  static const auto desc = qj::record<R>("DitherParameters")
                               .field("method", &R::method)
                               .field("pattern", &R::pattern)
                               .field("kernel", &R::kernel)
                               .field("serpentine", &R::serpentine)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_int)
                               .field("quantMode", &R::quantMode)
                               .field("levels", &R::levels)
                               .with(qj::read_lenient_u32)
                               .field("channels", &R::channels)
                               .field("palette", &R::palette)
                               .field("stops", &R::stops)
                               .field("paletteCount", &R::paletteCount)
                               .with(qj::read_lenient_u32)
                               .field("distanceMode", &R::distanceMode)
                               .field("paletteCycle", &R::paletteCycle)
                               .field("paletteBandMode", &R::paletteBandMode)
                               .field("strength", &R::strength)
                               .field("luminanceThreshold", &R::luminanceThreshold)
                               .field("gamma", &R::gamma)
                               .field("dotSize", &R::dotSize)
                               .field("dotSizeUnit", &R::dotSizeUnit)
                               .field("densityMode", &R::densityMode)
                               .field("scaleMode", &R::scaleMode)
                               .field("dpi", &R::dpi)
                               .field("fieldPattern", &R::fieldPattern)
                               .field("fieldScale", &R::fieldScale)
                               .field("fieldScaleUnit", &R::fieldScaleUnit)
                               .field("fieldAngle", &R::fieldAngle)
                               .field("fieldIntensity", &R::fieldIntensity)
                               .field("fieldPhase", &R::fieldPhase)
                               .field("fieldWarpSource", &R::fieldWarpSource)
                               .field("fieldWarpAmount", &R::fieldWarpAmount)
                               .field("fieldBlendMode", &R::fieldBlendMode)
                               .field("fieldSecondaryPattern", &R::fieldSecondaryPattern)
                               .field("fieldSecondaryScale", &R::fieldSecondaryScale)
                               .field("fieldSecondaryScaleUnit", &R::fieldSecondaryScaleUnit)
                               .field("fieldSecondaryAngle", &R::fieldSecondaryAngle)
                               .field("fieldSecondaryIntensity", &R::fieldSecondaryIntensity)
                               .field("fieldSecondaryPhase", &R::fieldSecondaryPhase)
                               .field("diffuseAngle", &R::diffuseAngle)
                               .field("contrast", &R::contrast)
                               .field("attenuation", &R::attenuation)
                               .field("waveAmplitude", &R::waveAmplitude)
                               .field("waveCycles", &R::waveCycles)
                               .field("baseKernel", &R::baseKernel)
                               .field("bleed", &R::bleed)
                               .field("smoothing", &R::smoothing)
                               .field("contrastAware", &R::contrastAware);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<DitherParameters, std::string> parse_dither_parameters(const qj::Value& v);

}  // namespace quorvane::effects
