/*
 * Turns the names, units and raw numbers of a particle record into plain values for one frame
 * size. Names become codes through small tables with a fallback, so an unknown name gives a
 * default instead of an error. particle_system_params resolves the whole record and pyro_params
 * copies its subset from that result. The scatter goes its own way, through ScatterInput and
 * particle_kernel_params, and the gradient tables are built apart from the blocks.
 */
#include "effects/particle/particle_resolve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/color_stops/gradient_lut.h"
#include "effects/gradient_presets/gradient_presets.h"
#include "effects/runtime/units.h"

namespace quorvane::effects::particle {

namespace rt = runtime;

namespace {

struct Code {
  std::string_view name;
  uint32_t code;
};

// The code of `name` in `table`, or `fallback` for a name it does not list.
template <size_t N>
uint32_t code_of(const Code (&table)[N], std::string_view name, uint32_t fallback) {
  for (const Code& c : table) {
    if (c.name == name) return c.code;
  }
  return fallback;
}

constexpr Code kQuality[] = {{"low", 0}, {"medium", 1}, {"high", 2}, {"ultra", 3}};
constexpr Code kBlend[] = {{"over", 0}, {"add", 1}, {"screen", 2}};
constexpr Code kColorMode[] = {{"source", 0},   {"warm", 1},     {"cool", 2}, {"mono", 3},
                               {"spectrum", 4}, {"gradient", 5}, {"white", 6}};
constexpr Code kGradientSource[] = {
    {"source_luma", 0}, {"particle_id", 1}, {"field", 2}, {"node", 3}, {"velocity", 4}};
constexpr Code kFieldSource[] = {{"procedural", 0}, {"source_luma", 1}, {"hybrid", 2}};
constexpr Code kCymatic[] = {{"chladni_plate", 0},       {"bass_rings", 1},
                             {"modal_rosette", 2},       {"diagonal_lattice", 3},
                             {"subwoofer_buzz", 4},      {"square_superlattice", 5},
                             {"bessel_plate", 6},        {"rectangular_modes", 7},
                             {"interference_moire", 8}};
constexpr Code kStipple[] = {{"water_map", 0},           {"topographic_noise", 1},
                             {"radial_interference", 2}, {"vertical_strata", 3},
                             {"branching_filaments", 4}, {"cellular_drift", 5}};
constexpr Code kWeatherCodes[] = {{"rain", 0},    {"snow", 1},     {"ash", 2},
                             {"pollen", 3},  {"confetti", 4}, {"bubbles", 5}};
constexpr Code kPyroPattern[] = {{"smoke_plume", 0}, {"flame", 1},     {"spark_shower", 2},
                                 {"fireworks", 3},   {"dust_blast", 4}};
constexpr Code kTrail[] = {
    {"comet", 0}, {"neon_ribbons", 1}, {"spark_streaks", 2}, {"orbit_trails", 3}};
// Codes start at 1 because shape_code uses 0 to mean that the record names no known shape.
constexpr Code kShape[] = {{"grain", 1}, {"soft_disc", 2}, {"orb", 3},
                           {"spark", 4}, {"mote", 5},      {"streak", 6}};
constexpr Code kScatterMode[] = {{"explode", 0}, {"noise", 1}, {"gravity", 2}, {"directional", 3}};
constexpr Code kGapMode[] = {{"transparent", 0}, {"source", 1}, {"black", 2}};
constexpr Code kColorSpace[] = {{"rgb", 0}, {"oklab", 1}, {"hsl", 2}};
constexpr Code kLoop[] = {{"none", 0}, {"repeat", 1}, {"mirror", 2}};
constexpr Code kFieldKind[] = {{"sand", kSand},
                               {"quantum", kQuantum},
                               {"flow", kFlow},
                               {"embers", kEmbers},
                               {"dust", kDust},
                               {"faraday_liquid", kFaradayLiquid},
                               {"magnetic_filings", kMagneticFilings}};
// "field" and "emitters" are absent because system_kind resolves both before it looks here.
constexpr Code kKind[] = {{"sand", kSand},
                          {"quantum", kQuantum},
                          {"flow", kFlow},
                          {"embers", kEmbers},
                          {"dust", kDust},
                          {"cymatic_sand", kCymaticSand},
                          {"weather", kWeather},
                          {"pyro", kPyro},
                          {"trails", kTrails},
                          {"magnetic_filings", kMagneticFilings},
                          {"faraday_liquid", kFaradayLiquid},
                          {"stipple_fields", kStippleFields}};

// Holds the same four names as kTrail, and the two lists must agree: a pattern added to kTrail
// alone would make an emitter run as weather, one added here alone would get trail code 0.
bool is_trail_pattern(std::string_view name) {
  return name == "spark_streaks" || name == "neon_ribbons" || name == "orbit_trails" ||
         name == "comet";
}

// An effect type that is itself a submode wins over fieldPreset. The view points into the record's
// strings, so it must not outlive `p`.
std::string_view field_submode(const ParticleParameters& p) {
  return is_field_submode(p.effectType) ? std::string_view(p.effectType)
                                        : std::string_view(p.fieldPreset);
}

uint32_t shape_code(const ParticleParameters& p) {
  const uint32_t explicit_code = code_of(kShape, p.particleShape, 0);
  if (explicit_code != 0) return explicit_code;
  // These two types are no field submodes, so without the early returns fieldPreset would decide:
  // a faraday_liquid record with the preset "embers" would get 4 instead of 2.
  if (p.effectType == "faraday_liquid") return 2;
  if (p.effectType == "magnetic_filings") return 6;
  constexpr Code kAuto[] = {{"flow", 6},   {"dust", 5},           {"embers", 4},
                            {"quantum", 3}, {"faraday_liquid", 2}, {"magnetic_filings", 6}};
  return code_of(kAuto, field_submode(p), 1);
}

// The grid row of a kind: the cell size factors, its minimum, the quality factors.
struct GridRow {
  float base, slope, minimum;
  std::array<float, 4> quality;
};

// In each row slope is smaller than base, so a density in 0..1 keeps the factor positive and a
// higher density gives smaller cells. The quality factors fall from low to ultra, which also
// shrinks the cells.
GridRow grid_row(uint32_t kind) {
  switch (kind) {
    case kWeather: return {6.6f, 4.75f, 2.0f, {1.22f, 1.0f, 0.88f, 0.74f}};
    case kTrails: return {8.4f, 5.85f, 2.0f, {1.22f, 1.0f, 0.88f, 0.74f}};
    case kCymaticSand: return {5.7f, 3.35f, 2.0f, {1.38f, 1.15f, 0.95f, 0.82f}};
    case kMagneticFilings: return {5.2f, 3.35f, 1.8f, {1.18f, 1.0f, 0.86f, 0.72f}};
    case kStippleFields: return {6.4f, 3.95f, 2.0f, {1.2f, 1.0f, 0.9f, 0.82f}};
    default: return {8.0f, 5.0f, 1.5f, {1.22f, 1.0f, 0.84f, 0.68f}};
  }
}

void fill_grid(ParticleParams& out, uint32_t kind, float density, float size, uint32_t quality,
               uint32_t width, uint32_t height) {
  if (kind == kFaradayLiquid) {
    out.raster_grid_width = 1;
    out.raster_grid_height = 1;
    out.raster_grid_padding = 0;
    return;
  }
  const GridRow row = grid_row(kind);
  // For weather at density 0.5, size 2 and medium quality: (6.6 - 4.75 * 0.5) * 2 * 1.0 = 8.45
  // pixels, so a side of 1920 pixels takes 228 cells. The minimum limits the cell count when
  // particles are tiny, and std::min keeps the quality index inside the four factors.
  const float cell =
      std::max((row.base - row.slope * density) * size * row.quality[std::min(quality, 3u)],
               row.minimum);
  uint32_t margin = 0;
  if (kind == kCymaticSand || kind == kMagneticFilings) {
    // The margin covers 22 particle sizes, counted in cells, plus 10. Cymatic sand at density 0.5,
    // size 1 and medium quality has cells of about 4.63 pixels, so it gets 5 + 10 = 15.
    margin = rt::saturate_u32(std::ceil(22.0f * size / cell)) + 10;
  } else if (kind == kStippleFields) {
    margin = rt::saturate_u32(
                 std::ceil(0.3f * static_cast<float>(std::min(width, height)) / cell)) + 4;
  }
  const auto cells = [&](uint32_t side) {
    const uint32_t n = std::max(rt::saturate_u32(std::ceil(static_cast<float>(side) / cell)), 1u);
    // Added in 64 bits because a saturated count plus the margins of both ends would wrap in 32.
    const uint64_t total = static_cast<uint64_t>(n) + 2ull * margin;
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  };
  out.raster_grid_width = cells(width);
  out.raster_grid_height = cells(height);
  out.raster_grid_padding = margin;
}

// An infinite angle (1e39 reads as one) has no direction: it points as 0 degrees.
float finite_degrees(float degrees) {
  return std::isfinite(degrees) ? degrees : 0.0f;
}

}  // namespace

// Must list the names of kKind plus "field" and "emitters"; a name added here but not there would
// run as sand.
bool is_particle_system_mode(std::string_view name) {
  constexpr std::string_view kModes[] = {
      "sand",    "flow",         "dust",           "pyro",           "field",
      "embers",  "trails",       "quantum",        "weather",        "emitters",
      "cymatic_sand", "stipple_fields", "faraday_liquid", "magnetic_filings"};
  return std::ranges::find(kModes, name) != std::end(kModes);
}

bool is_field_submode(std::string_view name) {
  return name == "sand" || name == "flow" || name == "dust" || name == "embers" ||
         name == "quantum";
}

uint32_t particle_color_mode_code(std::string_view name) {
  return code_of(kColorMode, name, 0);
}

uint32_t weather_pattern_code(std::string_view name) {
  return code_of(kWeatherCodes, name, 0);
}

// Unknown effect types and presets run as sand, while an emitter whose pattern is no trail
// pattern, known or not, runs as weather.
uint32_t system_kind(const ParticleParameters& p) {
  if (p.effectType == "field") return code_of(kFieldKind, p.fieldPreset, kSand);
  if (p.effectType == "emitters") return is_trail_pattern(p.emitterPattern) ? kTrails : kWeather;
  return code_of(kKind, p.effectType, kSand);
}

float phase_fraction(float phase) {
  if (!std::isfinite(phase)) return 0.0f;
  // fmod keeps the sign of its input: -0.25 stays -0.25 and the next line moves it to 0.75.
  float f = std::fmod(phase, 1.0f);
  if (f < 0.0f) f += 1.0f;
  // A tiny negative remainder plus 1 can round to exactly 1, so the snap at the top end keeps the
  // result below 1.
  if (f < 1e-6f || f > 1.0f - 1e-6f) return 0.0f;
  return f;
}

float particle_size_px(const ParticleParameters& p, uint32_t width, uint32_t height) {
  return std::max(rt::resolve_percent_length(p.particleSize, p.particleSizeUnit, width, height),
                  0.5f);
}

// Copies the settings unchanged; particle_kernel_params applies units, codes and limits later. The
// strings are owned copies, so the result does not depend on the record's lifetime.
ScatterInput scatter_resident_input(const ParticleParameters& p) {
  ScatterInput in;
  in.scatterAmountUnit = p.scatterAmountUnit;
  in.scatterMode = p.scatterMode;
  in.gapMode = p.gapMode;
  in.scatterAmount = p.scatterAmount;
  in.centerX = p.centerX;
  in.centerY = p.centerY;
  in.angle = p.angle;
  in.reassembly = p.reassembly;
  in.spread = p.spread;
  in.noiseScale = p.noiseScale;
  in.seed = p.seed;
  return in;
}

ScatterParams particle_kernel_params(const ScatterInput& in, uint32_t width, uint32_t height) {
  ScatterParams p;
  p.width = width;
  p.height = height;
  p.mode = code_of(kScatterMode, in.scatterMode, 0);
  p.gap_mode = code_of(kGapMode, in.gapMode, 0);
  // Negative distances become 0. With 0.0f as the first argument, std::max also returns 0 for a
  // NaN length.
  p.amount = std::max(
      0.0f, rt::resolve_percent_length(in.scatterAmount, in.scatterAmountUnit, width, height));
  // Unlike in particle_system_params, the centre is not clamped, so pixels may be thrown from a
  // point outside the frame.
  p.center_x = in.centerX * static_cast<float>(width);
  p.center_y = in.centerY * static_cast<float>(height);
  // Rows grow downwards, so 90 degrees points down the frame and 0 degrees to the right.
  const float a = rt::deg_to_rad(finite_degrees(in.angle));
  p.dir_x = std::cos(a);
  p.dir_y = std::sin(a);
  p.reassembly = rt::clamp01(in.reassembly);
  p.spread = rt::clamp01(in.spread);
  // Noise cells per pixel, measured on the longer side: a scale of 6 on a 1200 by 800 frame gives
  // 0.005, which is 6 noise cells across the width.
  p.inv_scale = std::max(in.noiseScale, 0.1f) / static_cast<float>(std::max(width, height));
  p.seed = in.seed;
  return p;
}

// Either condition makes the offset in scatter_target zero, so each pixel lands on its own cell.
bool scatter_is_identity(const ScatterParams& p) {
  return p.reassembly >= 1.0f || p.amount <= 0.0f;
}

ParticleParams particle_system_params(const ParticleParameters& p, uint32_t width,
                                      uint32_t height) {
  ParticleParams o;
  o.width = width;
  o.height = height;
  o.mode = system_kind(p);
  o.color_mode = particle_color_mode_code(p.colorMode);
  o.seed = p.seed;
  o.quality = code_of(kQuality, p.quality, 1);
  o.blend_style = code_of(kBlend, p.blendStyle, 0);
  o.gradient_source = code_of(kGradientSource, p.gradientSource, 0);
  o.cymatic_pattern = code_of(kCymatic, p.cymaticPattern, 0);
  const bool emitters = p.effectType == "emitters";
  // An emitter has one pattern name that can serve two fields: "snow" goes to weather_pattern,
  // "comet" to trail_pattern. The field it does not fill takes the record's own weatherPattern or
  // trailPattern.
  const bool trail_emitter = emitters && is_trail_pattern(p.emitterPattern);
  o.weather_pattern =
      weather_pattern_code(emitters && !trail_emitter ? p.emitterPattern : p.weatherPattern);
  o.pyro_pattern = code_of(kPyroPattern, p.pyroPattern, 0);
  o.trail_pattern = code_of(kTrail, trail_emitter ? p.emitterPattern : p.trailPattern, 0);
  o.particle_shape = shape_code(p);
  o.stipple_pattern = code_of(kStipple, p.stipplePattern, 0);
  o.field_source = code_of(kFieldSource, p.fieldSource, 0);
  o.phase = phase_fraction(p.phase);
  o.density = rt::clamp01(p.density);
  o.particle_size = particle_size_px(p, width, height);
  o.opacity = rt::clamp01(p.opacity);
  o.source_influence = rt::clamp01(p.sourceInfluence);
  o.center_x = rt::clamp01(p.centerX) * static_cast<float>(width);
  o.center_y = rt::clamp01(p.centerY) * static_cast<float>(height);
  o.angle = finite_degrees(p.angle);
  o.gravity = rt::clamp01(p.gravity);
  o.turbulence = rt::clamp01(p.turbulence);
  o.coherence = rt::clamp01(p.coherence);
  o.glow = rt::clamp01(p.glow);
  o.speed = rt::clamp01(p.speed);
  o.spread = rt::clamp01(p.spread);
  o.depth = rt::clamp01(p.depth);
  o.reassembly = rt::clamp01(p.reassembly);
  o.frequency = rt::clamp_range(p.frequency, 0.25f, 24.0f);
  o.wave_mix = rt::clamp01(p.waveMix);
  o.node_sharpness = rt::clamp01(p.nodeSharpness);
  o.settling = rt::clamp01(p.settling);
  o.drive = rt::clamp01(p.drive);
  o.loose_grains = rt::clamp01(p.looseGrains);
  o.velocity_size = rt::clamp01(p.velocitySize);
  o.trail_length = rt::clamp01(p.trailLength);
  o.emission = rt::clamp01(p.emission);
  o.life = rt::clamp01(p.life);
  // Comes last because it reads the mode, density, size and quality already resolved into `o`.
  fill_grid(o, o.mode, o.density, o.particle_size, o.quality, width, height);
  return o;
}

// Resolves the full record and copies from it, so both blocks share the same limits and fallbacks.
// A setting added to PyroParams must be copied here too.
PyroParams pyro_params(const ParticleParameters& p, uint32_t width, uint32_t height) {
  const ParticleParams s = particle_system_params(p, width, height);
  PyroParams o;
  o.width = width;
  o.height = height;
  o.pattern = s.pyro_pattern;
  o.color_mode = s.color_mode;
  o.seed = s.seed;
  o.quality = s.quality;
  o.blend_style = s.blend_style;
  o.gradient_source = s.gradient_source;
  o.phase = s.phase;
  o.density = s.density;
  o.particle_size = s.particle_size;
  o.opacity = s.opacity;
  o.source_influence = s.source_influence;
  o.center_x = s.center_x;
  o.center_y = s.center_y;
  o.angle = s.angle;
  o.gravity = s.gravity;
  o.turbulence = s.turbulence;
  o.coherence = s.coherence;
  o.glow = s.glow;
  o.speed = s.speed;
  o.spread = s.spread;
  o.trail_length = s.trail_length;
  o.emission = s.emission;
  o.life = s.life;
  return o;
}

GradientTable build_particle_gradient(const ParticleParameters& p) {
  std::vector<gradient::GradientStop> stops;
  std::optional<std::vector<gradient::GradientStop>> preset;
  // "custom" skips both preset lookups and uses the record's own stops, as does a name that
  // neither lookup knows. The gradient presets are asked first, so they win when both know a name.
  if (p.palette != "custom") {
    preset = gradient::gradient_preset_stops(p.palette);
    if (!preset) preset = gradient::preset_color_stops(p.palette);
  }
  stops = preset ? std::move(*preset) : gradient::resolve_color_stops(p.stops);
  gradient::GradientLutParams params;
  params.smoothing = 1.0f;
  params.cycles = std::max(p.gradientCycles, 1.0f);
  params.offset = p.gradientOffset;
  params.color_space = static_cast<uint8_t>(code_of(kColorSpace, p.colorSpace, 0));
  params.loop_mode = static_cast<uint8_t>(code_of(kLoop, p.gradientLoopMode, 0));
  return gradient::build_gradient_lut(stops, params);
}

GradientTable particle_gradient_table(const ParticleParameters& p) {
  // 5 is the code of "gradient" in kColorMode, and the two must change together. Other modes
  // return before any stop is resolved.
  if (particle_color_mode_code(p.colorMode) != 5) return GradientTable{};
  return build_particle_gradient(p);
}

}  // namespace quorvane::effects::particle
