// Parameters of the reaction-diffusion effect: a Gray-Scott or FitzHugh-Nagumo simulation
// seeded from the layer's image (and from extra seed points), optionally modulated and
// advected by it, and mapped back to pixels.
//
// The reader stores every value as read. Only `iterations` and `seedSeed` are read
// leniently (any number, rounded half away from zero and clamped to u32); the other
// numbers are plain f32, and no field is optional, so null is an error everywhere. String
// fields take any text: the effect interprets names it knows and falls back for others
// (an unknown `model` runs Gray-Scott, an unknown `outputMap` acts as "luminance", an
// unknown `simulationResolution` means a longer side of 768, as the default "medium").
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

// One seed point, in fractions of the frame. The effect limits x and y to 0..1 and the
// radius to 0.001..0.5, and uses only the sign of the polarity.
struct ReactionSeedPoint {
  float x = 0.5f;
  float y = 0.5f;
  float radius = 0.02f;
  float polarity = 1.0f;
};

struct ReactionDiffusionParameters {
  std::string model = "gray_scott";  // "gray_scott" or "fitzhugh_nagumo"
  std::string preset = "spots";      // a preset sets the rates below; other names use them
  float feedRate = 0.055f;
  float killRate = 0.062f;
  float diffusionU = 1.0f;
  float diffusionV = 0.5f;
  float fnA = 0.7f;
  float fnB = 0.8f;
  float fnEpsilon = 0.08f;
  float fnCurrent = 0.0f;
  uint32_t iterations = 800;
  float dt = 1.0f;
  std::string boundary = "clamp";  // "clamp", "wrap", "reflect"
  std::string seedMode = "brightness";
  float seedThreshold = 0.5f;
  std::string seedChannel = "red";
  float seedNoise = 0.05f;
  uint32_t seedSeed = 0;
  bool centerSeed = false;
  float centerSeedX = 0.5f;
  float centerSeedY = 0.5f;
  float centerSeedRadius = 0.02f;
  std::vector<ReactionSeedPoint> seedPoints;  // the effect uses at most the first 16
  std::string modulateMode = "none";
  float modulationStrength = 0.3f;
  std::string modulationChannel = "luma";
  std::string patternMapPresetA = "spots";
  std::string patternMapPresetB = qj::default_preset_labyrinth();
  std::string flowMode = "none";  // "none", "angle", "image"
  float flowStrength = 0.0f;
  float flowAngle = 0.0f;
  std::string outputMap = "composite_v";
  std::string compositeColor = "#FF00F6";
  float compositeOpacity = 0.55f;
  float outputContrast = 1.0f;
  float outputGamma = 1.0f;
  bool invertOutput = false;
  std::string colormap = "viridis";  // a gradient preset; other names use `stops`
  std::vector<ColorStop> stops;
  bool invertColormap = false;
  float lightAngle = 135.0f;     // degrees
  float lightElevation = 45.0f;  // degrees
  float lightStrength = 1.0f;
  float reliefHeight = 1.0f;
  float reliefAmbient = 0.32f;
  std::string reliefSource = "v";  // "u" or "v"
  bool useGpu = true;              // false also keeps the effect off the GPU-resident path
  std::string simulationResolution = "medium";  // "low", "high", "max", "full"; else 768
};

inline const auto& describe(qj::tag<ReactionSeedPoint>) {
  using R = ReactionSeedPoint;
  static const auto desc = qj::record<R>("ReactionSeedPoint")
                               .field("x", &R::x)
                               .field("y", &R::y)
                               .field("radius", &R::radius)
                               .field("polarity", &R::polarity);
  return desc;
}

inline const auto& describe(qj::tag<ReactionDiffusionParameters>) {
  using R = ReactionDiffusionParameters;
  static const auto desc = qj::record<R>("ReactionDiffusionParameters")
                               .field("model", &R::model)
                               .field("preset", &R::preset)
                               .field("feedRate", &R::feedRate)
                               .field("killRate", &R::killRate)
                               .field("diffusionU", &R::diffusionU)
                               .field("diffusionV", &R::diffusionV)
                               .field("fnA", &R::fnA)
                               .field("fnB", &R::fnB)
                               .field("fnEpsilon", &R::fnEpsilon)
                               .field("fnCurrent", &R::fnCurrent)
                               .field("iterations", &R::iterations)
                               .with(qj::read_lenient_u32)
                               .field("dt", &R::dt)
                               .field("boundary", &R::boundary)
                               .field("seedMode", &R::seedMode)
                               .field("seedThreshold", &R::seedThreshold)
                               .field("seedChannel", &R::seedChannel)
                               .field("seedNoise", &R::seedNoise)
                               .field("seedSeed", &R::seedSeed)
                               .with(qj::read_lenient_u32)
                               .field("centerSeed", &R::centerSeed)
                               .field("centerSeedX", &R::centerSeedX)
                               .field("centerSeedY", &R::centerSeedY)
                               .field("centerSeedRadius", &R::centerSeedRadius)
                               .field("seedPoints", &R::seedPoints)
                               .field("modulateMode", &R::modulateMode)
                               .field("modulationStrength", &R::modulationStrength)
                               .field("modulationChannel", &R::modulationChannel)
                               .field("patternMapPresetA", &R::patternMapPresetA)
                               .field("patternMapPresetB", &R::patternMapPresetB)
                               .field("flowMode", &R::flowMode)
                               .field("flowStrength", &R::flowStrength)
                               .field("flowAngle", &R::flowAngle)
                               .field("outputMap", &R::outputMap)
                               .field("compositeColor", &R::compositeColor)
                               .field("compositeOpacity", &R::compositeOpacity)
                               .field("outputContrast", &R::outputContrast)
                               .field("outputGamma", &R::outputGamma)
                               .field("invertOutput", &R::invertOutput)
                               .field("colormap", &R::colormap)
                               .field("stops", &R::stops)
                               .field("invertColormap", &R::invertColormap)
                               .field("lightAngle", &R::lightAngle)
                               .field("lightElevation", &R::lightElevation)
                               .field("lightStrength", &R::lightStrength)
                               .field("reliefHeight", &R::reliefHeight)
                               .field("reliefAmbient", &R::reliefAmbient)
                               .field("reliefSource", &R::reliefSource)
                               .field("useGpu", &R::useGpu)
                               .field("simulationResolution", &R::simulationResolution);
  return desc;
}

inline constexpr size_t reaction_diffusion_parameters_field_count = 48;

// The record from a JSON object (by key) or array (by position); the first form borrows
// the value, the second takes it over. Both accept the same inputs and give the same
// record or error text.
std::expected<ReactionDiffusionParameters, std::string> parse_reaction_diffusion_parameters(
    const qj::Value& v);
std::expected<ReactionDiffusionParameters, std::string> parse_reaction_diffusion_parameters(
    qj::Value&& v);
// The object form alone: `members` is the JSON object whose members are read by key.
std::expected<ReactionDiffusionParameters, std::string> parse_reaction_diffusion_parameters_fields(
    const qj::Value& members);
// The position (1 to 48) of the field that `key` names, matched exactly; any other key
// gives 0, a key the record skips.
size_t reaction_diffusion_parameters_field_for_key(std::string_view key);

// Whether a reaction-diffusion effect may stay on the GPU-resident path: the record's
// `useGpu`, and true when the parameters do not read (the error is not reported).
bool reaction_diffusion_can_run_resident(const qj::Value& parameters);

// One seed point, and the list under `seedPoints` (a JSON array; the first failing element
// ends the read with its text).
std::expected<ReactionSeedPoint, std::string> parse_reaction_seed_point(const qj::Value& v);
std::expected<std::vector<ReactionSeedPoint>, std::string> parse_reaction_seed_point_list(
    const qj::Value& v);

}  // namespace quorvane::effects
