// Parameters of the particle effect, one record for three kinds of rendering chosen by
// `effectType`: pixel scatter ("scatter", the default), which displaces the image's pixels
// and fills the places they leave; the particle simulations ("sand", "flow", "dust",
// "embers", "quantum", "trails", "weather", "emitters", "cymatic_sand", "stipple_fields",
// "faraday_liquid", "magnetic_filings", and "field", which runs `fieldPreset`); and the
// pyro renderer ("pyro"). An unknown `effectType` fails the render with "Unknown particle
// sub-mode: " and the text; every other text field falls back to its default meaning when
// the effect does not know it.
//
// The reader only reads and defaults: texts are stored unchanged, numbers as the nearest
// f32, nothing is clamped; only `seed` is read leniently (rounded and clamped).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ParticleParameters {
  std::string effectType = "scatter";
  std::string fieldPreset = "sand";                // the simulation of "field"
  std::string particleShape = qj::default_auto();  // "soft_disc", "orb", "grain", ...
  uint32_t seed = 0;
  float phase = 0.0f;     // used modulo 1 by the simulations
  float density = 0.55f;  // clamped to 0..1; 0 or less leaves the image unchanged
  float particleSize = 0.6f;
  std::string particleSizeUnit = qj::default_unit_percent();  // of min(width, height)
  float opacity = 0.85f;
  float sourceInfluence = 0.75f;
  std::string colorMode = "source";  // "warm", "cool", "mono", "spectrum", "gradient", "white"
  std::string gradientSource = "source_luma";        // "field", "node", "velocity", "particle_id"
  std::string palette = qj::default_mode_duotone();  // "custom" uses `stops`
  std::vector<ColorStop> stops;
  std::string colorSpace = qj::default_color_space_oklab();  // or "hsl"; else plain RGB
  float gradientOffset = 0.0f;
  float gradientCycles = 1.0f;
  std::string gradientLoopMode = "none";   // "repeat", "mirror"
  std::string quality = "medium";          // "low", "high", "ultra"
  std::string blendStyle = "over";         // "add", "screen"
  std::string fieldSource = "procedural";  // "source_luma", "hybrid"
  float centerX = 0.5f;
  float centerY = 0.5f;
  float angle = 90.0f;  // degrees
  float gravity = 0.6f;
  float turbulence = 0.35f;
  float coherence = 0.55f;
  float glow = 0.25f;
  float speed = 0.45f;
  float spread = 0.5f;
  float depth = 0.35f;
  float reassembly = 0.0f;
  float frequency = 4.0f;
  float waveMix = 0.5f;
  float nodeSharpness = 0.7f;
  float settling = 0.7f;
  float drive = 0.45f;
  float looseGrains = 0.32f;
  float velocitySize = 0.0f;
  std::string cymaticPattern = "chladni_plate";
  std::string stipplePattern = "water_map";
  std::string emitterPattern = "rain";  // a trail kind or a weather kind
  std::string weatherPattern = "rain";
  std::string pyroPattern = "smoke_plume";
  std::string trailPattern = "comet";
  float trailLength = 0.5f;
  float emission = 0.6f;
  float life = 0.7f;
  float scatterAmount = 8.0f;
  std::string scatterAmountUnit = qj::default_unit_percent();
  std::string scatterMode = "explode";  // "noise", "gravity", "directional"
  float noiseScale = 6.0f;              // at least 0.1 in the effect
  std::string gapMode = "transparent";  // "source", "black"
};

inline const auto& describe(qj::tag<ParticleParameters>) {
  using R = ParticleParameters;
  static const auto desc = qj::record<R>("ParticleParameters")
                               .field("effectType", &R::effectType)
                               .field("fieldPreset", &R::fieldPreset)
                               .field("particleShape", &R::particleShape)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32)
                               .field("phase", &R::phase)
                               .field("density", &R::density)
                               .field("particleSize", &R::particleSize)
                               .field("particleSizeUnit", &R::particleSizeUnit)
                               .field("opacity", &R::opacity)
                               .field("sourceInfluence", &R::sourceInfluence)
                               .field("colorMode", &R::colorMode)
                               .field("gradientSource", &R::gradientSource)
                               .field("palette", &R::palette)
                               .field("stops", &R::stops)
                               .field("colorSpace", &R::colorSpace)
                               .field("gradientOffset", &R::gradientOffset)
                               .field("gradientCycles", &R::gradientCycles)
                               .field("gradientLoopMode", &R::gradientLoopMode)
                               .field("quality", &R::quality)
                               .field("blendStyle", &R::blendStyle)
                               .field("fieldSource", &R::fieldSource)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("angle", &R::angle)
                               .field("gravity", &R::gravity)
                               .field("turbulence", &R::turbulence)
                               .field("coherence", &R::coherence)
                               .field("glow", &R::glow)
                               .field("speed", &R::speed)
                               .field("spread", &R::spread)
                               .field("depth", &R::depth)
                               .field("reassembly", &R::reassembly)
                               .field("frequency", &R::frequency)
                               .field("waveMix", &R::waveMix)
                               .field("nodeSharpness", &R::nodeSharpness)
                               .field("settling", &R::settling)
                               .field("drive", &R::drive)
                               .field("looseGrains", &R::looseGrains)
                               .field("velocitySize", &R::velocitySize)
                               .field("cymaticPattern", &R::cymaticPattern)
                               .field("stipplePattern", &R::stipplePattern)
                               .field("emitterPattern", &R::emitterPattern)
                               .field("weatherPattern", &R::weatherPattern)
                               .field("pyroPattern", &R::pyroPattern)
                               .field("trailPattern", &R::trailPattern)
                               .field("trailLength", &R::trailLength)
                               .field("emission", &R::emission)
                               .field("life", &R::life)
                               .field("scatterAmount", &R::scatterAmount)
                               .field("scatterAmountUnit", &R::scatterAmountUnit)
                               .field("scatterMode", &R::scatterMode)
                               .field("noiseScale", &R::noiseScale)
                               .field("gapMode", &R::gapMode);
  return desc;
}

// Borrows the value; texts and stops are copied out.
std::expected<ParticleParameters, std::string> parse_particle_parameters(const qj::Value& v);

}  // namespace quorvane::effects
