/*
 * Turns texture parameters into the parameter block of one pattern family and draws it with a GPU
 * pass. texture_block picks the family from effectType, fills in defaults, clamps ranges and
 * stores the block as raw bytes beside a family tag; a gradient also carries a colour lookup
 * table. run_texture_resident hands that to the pass and leaves the picture in a GPU buffer, while
 * run_texture goes through it and then downloads the pixels. No source frame is read: the pattern
 * depends only on the size and the parameters.
 */
#include "effects/texture/texture_effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "effects/color_stops/gradient_lut.h"
#include "effects/gradient_presets/gradient_presets.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "gpu/texture/texture_passes.h"

namespace quorvane::effects {
namespace {

using gpu::TextureFamily;

// Wraps a phase into [0, 1), so 1.25 gives 0.25 and -0.25 gives 0.75. Missing, infinite and NaN
// phases give 0.
float unit_phase(const std::optional<float>& v) {
  const float x = v.value_or(0.0f);
  if (!std::isfinite(x)) return 0.0f;
  float f = std::fmod(x, 1.0f);
  if (f < 0.0f) f += 1.0f;
  // Adding 1 to a tiny negative such as -1e-9 rounds to exactly 1 in float, which would leave the
  // half-open range.
  return f >= 1.0f ? 0.0f : f;
}

// Held to kFarLengthPx: an endless size or drift (1e39 in a project reads as infinity) is the
// farthest finite one, so the generators' cell and drift arithmetic stays a number instead of
// blackening the frame (Worley cells, a drifting Perlin field) or filling it with one colour.
float length_px(const std::optional<float>& v, float fallback, const std::string& unit, uint32_t w,
                uint32_t h) {
  // The fallback takes the unit too: a missing size of 6.4 with unit "percent" on a 1920x1080
  // frame is 6.4 percent of 1080, or 69.12 pixels.
  const float n = v.value_or(fallback);
  if (unit == "percent" || unit == "%") {
    return runtime::held_length_px(n * static_cast<float>(std::min(w, h)) / 100.0f);
  }
  return runtime::held_length_px(n);
}

// Keeps the count within 1..8, so 0 still gives one octave and 20 gives eight.
uint32_t octaves_of(const std::optional<uint32_t>& v, uint32_t fallback) {
  return std::clamp<uint32_t>(v.value_or(fallback), 1, 8);
}

// Copies the block byte for byte, so Block must be trivially copyable. Once copied, the family tag
// alone tells which block type the bytes hold, so the two arguments must match.
template <class Block>
TextureBlock block_of(TextureFamily family, const Block& b) {
  TextureBlock out;
  out.family = static_cast<uint32_t>(family);
  out.bytes.resize(sizeof(Block));
  std::memcpy(out.bytes.data(), &b, sizeof(Block));
  return out;
}

}  // namespace

// Takes exactly six hex digits after trimming white space and any leading '#': "#FF8000" gives 1,
// 0.502, 0. The short form "#FFF" gives the fallback, unlike in parse_text_color.
std::array<float, 3> parse_texture_color(const std::optional<std::string>& text,
                                         std::array<float, 3> fallback) {
  if (!text) return fallback;
  std::string_view s = *text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  // Checking each digit first keeps std::stoi below from throwing on bad input.
  if (s.size() != 6 || !std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return fallback;
  }
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    out[i] = static_cast<float>(std::stoi(std::string(s.substr(2 * i, 2)), nullptr, 16)) / 255.0f;
  }
  return out;
}

// Resolves the mode, the four control coordinates and the lookup table. Colours come from a named
// palette first, then from the explicit stops, then from colorA and colorB, so a known palette
// name hides the stops.
TextureGradient texture_gradient_params(const TextureParameters& p) {
  TextureGradient g;
  const std::string mode = p.gradientMode.value_or("linear");
  g.mode = mode == "radial" ? 1 : mode == "conic" ? 2 : mode == "reflected" ? 3 : mode == "diamond" ? 4 : 0;
  // Radial, conic and diamond are set by a centre and an edge point; linear and reflected by a
  // start and an end. Both pairs share the same four slots, and an unknown mode counts as linear.
  if (g.mode == 1 || g.mode == 2 || g.mode == 4) {
    g.points = {p.centerX.value_or(0.5f), p.centerY.value_or(0.5f), p.edgeX.value_or(1.0f), p.edgeY.value_or(0.5f)};
  } else {
    g.points = {p.startX.value_or(0.2f), p.startY.value_or(0.5f), p.endX.value_or(0.8f), p.endY.value_or(0.5f)};
  }
  const std::string palette = p.palette.value_or("custom");
  std::optional<std::vector<gradient::GradientStop>> stops;
  if (palette != "custom") {
    // A name found in both preset sources takes its stops from the first.
    stops = gradient::gradient_preset_stops(palette);
    if (!stops) stops = gradient::preset_color_stops(palette);
  }
  // Also reached when the palette name is unknown, so such a name falls back to the stops or the
  // two colours instead of failing.
  if (!stops && !p.stops.empty()) stops = gradient::resolve_color_stops(p.stops);
  if (!stops) {
    const auto a = parse_texture_color(p.colorA, {0, 0, 0});
    const auto b = parse_texture_color(p.colorB, {1, 1, 1});
    stops = std::vector<gradient::GradientStop>{{0.0f, a[0], a[1], a[2], 1.0f}, {1.0f, b[0], b[1], b[2], 1.0f}};
  }
  const gradient::GradientLut lut = gradient::build_gradient_lut(*stops, gradient::GradientLutParams{});
  std::copy(lut.begin(), lut.end(), g.lut.begin());
  return g;
}

// Builds the block for one effectType, matched case-sensitively; an unknown type is an error.
// Sizes in pixels have a floor of 1, which also keeps them usable as divisors.
std::expected<TextureBlock, std::string> texture_block(const TextureParameters& p, uint32_t w,
                                                       uint32_t h) {
  const std::string& type = p.effectType;
  const float phase = unit_phase(p.phase);
  const uint32_t seed = p.seed.value_or(0);
  if (type == "perlin") {
    gpu::PerlinTextureBlock b;
    b.width = w;
    b.height = h;
    b.octaves = octaves_of(p.octaves, 4);
    b.seed = seed;
    b.feature_size = std::max(length_px(p.featureSize, 6.4f, p.featureSizeUnit, w, h), 1.0f);
    // Lacunarity stays above 1 and persistence below 1, so successive octaves get finer and
    // weaker.
    b.lacunarity = std::clamp(p.lacunarity.value_or(2.0f), 1.1f, 4.0f);
    b.persistence = std::clamp(p.persistence.value_or(0.5f), 0.05f, 0.95f);
    const double depth = length_px(p.flowDepth, 0.0f, p.flowDepthUnit, w, h);
    // The flow offset is a point on a circle whose radius is the depth in units of the feature
    // size. Depth 32, feature size 64 and flow 0.25 give an offset of about (0, 0.5). Because flow
    // wraps, 0 and 1 land on the same point and an animation over that range closes.
    const double ratio = depth / b.feature_size;
    if (std::fabs(ratio) > 1e-6) {
      const double angle = 2.0 * std::numbers::pi * unit_phase(p.flow);
      b.flow_off_x = static_cast<float>(ratio * std::cos(angle));
      b.flow_off_y = static_cast<float>(ratio * std::sin(angle));
    }
    b.phase = phase;
    return block_of(TextureFamily::perlin, b);
  }
  if (type == "plasma") {
    gpu::PlasmaTextureBlock b;
    b.width = w;
    b.height = h;
    b.octaves = octaves_of(p.octaves, 3);
    b.seed = seed;
    b.feature_size = std::max(length_px(p.featureSize, 12.0f, p.featureSizeUnit, w, h), 1.0f);
    b.color_phase = p.colorPhase.value_or(200.0f);
    b.color_spread = p.colorSpread.value_or(180.0f);
    b.saturation = std::clamp(p.saturation.value_or(0.85f), 0.0f, 1.0f);
    b.lightness = std::clamp(p.lightness.value_or(0.55f), 0.0f, 1.0f);
    b.lacunarity = std::clamp(p.lacunarity.value_or(2.0f), 1.1f, 4.0f);
    b.persistence = std::clamp(p.persistence.value_or(0.5f), 0.05f, 0.95f);
    b.phase = phase;
    return block_of(TextureFamily::plasma, b);
  }
  if (type == "worley") {
    gpu::WorleyTextureBlock b;
    b.width = w;
    b.height = h;
    b.seed = seed;
    const std::string mode = p.worleyMode.value_or("");
    // Mode names are case-sensitive, and any other text or a missing mode selects 0.
    b.mode = mode == "f2MinusF1" ? 1 : mode == "f2" ? 2 : 0;
    b.cell_size = std::max(length_px(p.cellSize, 6.0f, p.cellSizeUnit, w, h), 1.0f);
    b.jitter = std::clamp(p.jitter.value_or(1.0f), 0.0f, 1.0f);
    b.phase = phase;
    return block_of(TextureFamily::worley, b);
  }
  if (type == "voronoi") {
    gpu::VoronoiTextureBlock b;
    b.width = w;
    b.height = h;
    b.seed = seed;
    b.palette_mode = p.paletteMode.value_or("") == "grayscale" ? 1 : 0;
    b.cell_size = std::max(length_px(p.cellSize, 8.0f, p.cellSizeUnit, w, h), 1.0f);
    b.jitter = std::clamp(p.jitter.value_or(1.0f), 0.0f, 1.0f);
    b.saturation = std::clamp(p.saturation.value_or(1.0f), 0.0f, 1.0f);
    // Capped at 0.95 so that some lightness range remains above the floor.
    b.lightness_floor = std::clamp(p.lightnessFloor.value_or(0.15f), 0.0f, 0.95f);
    b.phase = phase;
    return block_of(TextureFamily::voronoi, b);
  }
  if (type == "checker") {
    gpu::CheckerTextureBlock b;
    b.width = w;
    b.height = h;
    b.mode = p.patternMode.value_or("") == "stripes" ? 1 : 0;
    b.tile_size = std::max(length_px(p.tileSize, 3.2f, p.tileSizeUnit, w, h), 1.0f);
    const float degrees = p.angle.value_or(0.0f);
    b.angle_rad = runtime::finite_deg_to_rad(degrees);
    b.phase = phase;
    const auto a = parse_texture_color(p.colorA, {0, 0, 0});
    const auto c = parse_texture_color(p.colorB, {1, 1, 1});
    b.color_a = {a[0], a[1], a[2], 1.0f};
    b.color_b = {c[0], c[1], c[2], 1.0f};
    return block_of(TextureFamily::checker, b);
  }
  if (type == "gradient") {
    const TextureGradient g = texture_gradient_params(p);
    gpu::GradientTextureBlock b;
    b.width = w;
    b.height = h;
    b.mode = std::min(g.mode, 4u);
    b.phase = phase;
    // For the centre-based modes, start holds the centre and end the edge point. Clamping keeps
    // both inside the unit square, so a centre at 1.4 moves to 1.
    b.start_x = std::clamp(g.points[0], 0.0f, 1.0f);
    b.start_y = std::clamp(g.points[1], 0.0f, 1.0f);
    b.end_x = std::clamp(g.points[2], 0.0f, 1.0f);
    b.end_y = std::clamp(g.points[3], 0.0f, 1.0f);
    TextureBlock out = block_of(TextureFamily::gradient, b);
    // Only this family sets the table; the others leave it as TextureBlock initialises it.
    out.lut = g.lut;
    return out;
  }
  if (type == "whiteNoise") {
    gpu::WhiteNoiseTextureBlock b;
    b.width = w;
    b.height = h;
    b.seed = seed;
    b.color_mode = p.colorMode.value_or("") == "rgb" ? 1 : 0;
    float lo = std::clamp(p.brightnessMin.value_or(0.0f), 0.0f, 1.0f);
    float hi = std::clamp(p.brightnessMax.value_or(1.0f), 0.0f, 1.0f);
    // Reversed limits are swapped after clamping: a minimum of 0.9 with a maximum of 0.2 gives the
    // range 0.2 to 0.9.
    if (lo > hi) std::swap(lo, hi);
    b.brightness_min = lo;
    b.brightness_max = hi;
    b.phase = phase;
    return block_of(TextureFamily::white_noise, b);
  }
  return std::unexpected("Unknown texture sub-type: " + type);
}

// Builds the block before asking for the GPU context, so a bad type is reported even where no GPU
// is available.
std::expected<gpu::LayerBuffer, std::string> run_texture_resident(uint32_t width, uint32_t height,
                                                                  const TextureParameters& p) {
  auto block = texture_block(p, width, height);
  if (!block) return std::unexpected(block.error());
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  return gpu::encode_texture_pass(**context, static_cast<TextureFamily>(block->family), block->bytes,
                                  block->lut);
}

std::expected<std::vector<uint8_t>, std::string> run_texture(uint32_t width, uint32_t height,
                                                             const TextureParameters& p) {
  // Tested ahead of the size, so an unknown type is an error even for an empty frame. The list
  // must match the branches of texture_block: a type added only there would draw on the resident
  // path but fail here.
  if (p.effectType != "perlin" && p.effectType != "plasma" && p.effectType != "worley" &&
      p.effectType != "voronoi" && p.effectType != "checker" && p.effectType != "gradient" &&
      p.effectType != "whiteNoise") {
    return std::unexpected("Unknown texture sub-type: " + p.effectType);
  }
  // A frame without pixels succeeds with an empty result and never reaches the GPU.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  auto out = run_texture_resident(width, height, p);
  if (!out) return std::unexpected(out.error());
  auto context = gpu::shared_gpu_context();
  return gpu::download_layer_buffer(**context, *out, out->size(), width, height);
}

}  // namespace quorvane::effects
