/*
 * Renders a procedural pattern over a frame in a single GPU pass. The user's parameters are first
 * turned into a block of bounded numbers and a colour table; then the frame is uploaded, the pass
 * is encoded with both, and the result is read back. Colour parsing, output map codes and the
 * colour table are shared with the reaction-diffusion effect. There is no CPU fallback, so a
 * missing GPU context is an error for the caller.
 */
#include "effects/reaction_fusion/reaction_fusion.h"

#include <algorithm>
#include <cmath>

#include "effects/reaction_diffusion/reaction_diffusion.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {

uint32_t reaction_fusion_pattern_code(std::string_view style) {
  struct Row {
    std::string_view name;
    uint32_t code;
  };
  // Several names share a code, so "marble" and "stone" select the same pattern. Names match
  // exactly, including case.
  static constexpr Row kRows[] = {
      {"cells", 0},      {"spots", 0},       {"solitons", 0},     {"veils", 1},
      {"stripes", 1},    {"labyrinth", 1},   {"coral", 2},        {"nerve", 3},
      {"spiral", 3},     {"target", 3},      {"pulses", 3},       {"mitosis", 3},
      {"fibrillation", 3}, {"chaos", 4},     {"plasma", 4},       {"bloom", 5},
      {"stone", 6},      {"marble", 6},      {"veined_stone", 6}, {"rings", 7},
      {"wood", 7},       {"woodgrain", 7},   {"magma", 8},        {"lava", 8},
      {"molten", 8},     {"pool", 9},        {"caustic", 9},      {"caustics", 9},
      {"topo", 10},      {"contours", 10},   {"topographic", 10}, {"topographic_relief", 10}};
  for (const Row& r : kRows) {
    if (r.name == style) return r.code;
  }
  // An unknown style runs as code 1, the same as "stripes".
  return 1;
}

ReactionFusionGpuParams reaction_fusion_pattern_params(const ReactionFusionParameters& p,
                                                       uint32_t width, uint32_t height) {
  constexpr float kDeg = 0.017453292f;
  ReactionFusionGpuParams out;
  gpu::PatternParams& b = out.block;
  b.width = width;
  b.height = height;
  b.pattern = reaction_fusion_pattern_code(p.style);
  // "tint" is not a map itself but defers to `outputMap`; any other mode is looked up directly as
  // a map name, with that lookup's fallback for unknown ones.
  b.output_mode = output_map_from_name(p.outputMode == "tint" ? p.outputMap : p.outputMode);
  b.seed = p.seed;
  b.invert_output = p.invertOutput ? 1 : 0;
  b.invert_colormap = p.invertColormap ? 1 : 0;
  // A percentage is taken of the shorter side: 10 on a 1920 x 1080 frame gives 108. The limits
  // apply after this conversion, so 10 percent of a 50 pixel side gives 5 and is raised to 8.
  const float scale = p.scaleUnit == "percent" || p.scaleUnit == "%"
                          ? p.scale * static_cast<float>(std::min(width, height)) / 100.0f
                          : p.scale;
  b.scale = std::clamp(scale, 8.0f, 4096.0f);
  b.sharpness = std::clamp(p.sharpness, 0.2f, 4.0f);
  b.warp = std::clamp(p.flow, 0.0f, 1.0f);
  b.inhibition = std::clamp(p.reaction, 0.0f, 1.0f);
  b.source_influence = std::clamp(p.sourceInfluence, 0.0f, 1.0f);
  b.composite_opacity = std::clamp(p.compositeOpacity, 0.0f, 1.0f);
  b.contrast = std::clamp(p.outputContrast, 0.0f, 4.0f);
  b.gamma = std::clamp(p.outputGamma, 0.05f, 10.0f);
  const auto cc = parse_rd_composite_color(p.compositeColor);
  b.composite_r = cc[0];
  b.composite_g = cc[1];
  b.composite_b = cc[2];
  // Wraps the phase into 0..1 with 1 excluded: 2.25 gives 0.25 and -0.25 gives 0.75. A tiny
  // negative remainder can round up to exactly 1 when 1 is added, and an infinite phase leaves
  // NaN; both become 0.
  float phase = std::fmod(p.phase, 1.0f);
  if (phase < 0.0f) phase += 1.0f;
  b.phase = phase >= 1.0f || !std::isfinite(phase) ? 0.0f : phase;
  b.detail = std::clamp(p.detail, 1.0f, 8.0f);
  b.roughness = std::clamp(p.roughness, 1.5f, 3.0f);
  b.falloff = std::clamp(p.falloff, 0.2f, 0.8f);
  b.warp_scale = std::clamp(p.warpScale, 0.0f, 4.0f);
  b.warp_iterations = std::clamp<uint32_t>(p.warpIterations, 1, 4);
  b.ridge_sharpness = std::clamp(p.ridgeSharpness, 0.5f, 6.0f);
  b.field_blend = std::clamp(p.fieldBlend, 0.0f, 1.0f);
  b.anisotropy = std::clamp(p.anisotropy, 0.0f, 1.0f);
  b.aniso_angle = runtime::finite_deg_to_rad(p.anisoAngle);
  b.light_angle = runtime::finite_deg_to_rad(p.lightAngle);
  // The limits are in degrees, so the clamp has to come before the conversion to radians.
  b.light_elevation = std::clamp(p.lightElevation, 0.0f, 90.0f) * kDeg;
  b.light_strength = std::clamp(p.lightStrength, 0.0f, 2.0f);
  const auto duo = parse_rd_composite_color(p.duotoneColor);
  b.duo_r = duo[0];
  b.duo_g = duo[1];
  b.duo_b = duo[2];
  out.lut = rd_colormap_lut(p.colormap, p.stops);
  return out;
}

std::expected<std::vector<uint8_t>, std::string> apply_reaction_fusion(
    std::span<const uint8_t> frame, uint32_t width, uint32_t height,
    const ReactionFusionParameters& p) {
  // An empty frame succeeds with no pixels, whatever the length of `frame`, and never reaches the
  // GPU.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  // The block carries the dimensions and the span the pixels, so the two must agree before the
  // upload.
  if (frame.size() != runtime::frame_length(width, height)) {
    return std::unexpected(runtime::size_mismatch_input("Fusion", frame.size(), width, height));
  }
  // Cancellation is checked only here, before any GPU work; later the pass runs to its end.
  if (runtime::is_render_cancelled()) return std::vector<uint8_t>(frame.begin(), frame.end());
  const ReactionFusionGpuParams g = reaction_fusion_pattern_params(p, width, height);
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  gpu::LayerBuffer input = gpu::upload_layer_buffer(**context, frame);
  auto out = gpu::encode_reaction_fusion(**context, g.block, input, g.lut);
  if (!out) return std::unexpected(out.error());
  return gpu::download_layer_buffer(**context, *out, out->size(), width, height);
}

}  // namespace quorvane::effects
