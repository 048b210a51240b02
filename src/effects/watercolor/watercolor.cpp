/*
 * Draws the watercolour effect along two routes that share one resolving step. The CPU-visible arm
 * copies the parsed record, scales its bleed and calls run_watercolor, which checks the frame and
 * runs the chain through run_press_pass. The resident arm encodes the same chain directly on the
 * input's GPU buffer. Both scale the bleed before watercolor_params rounds and limits it, and both
 * take the noise octaves from the plan's quality level, so neither can draw without a plan.
 */
#include "effects/watercolor/watercolor.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/press/press_program.h"

namespace quorvane::effects {

namespace rt = runtime;

WatercolorResolved watercolor_params(const WatercolorParameters& p, uint32_t width,
                                     uint32_t height, uint32_t noise_octaves) {
  WatercolorResolved v;
  gpu::WatercolorParams& b = v.block;
  b.width = width;
  b.height = height;
  // At least two steps reach the shader block: 0, 1 and 2 all give 2, 7 stays 7 and 100 gives 32.
  b.steps = p.watercolorSteps < 3 ? 2 : std::min<uint32_t>(p.watercolorSteps, 32);
  b.power = rt::clamp01(p.watercolorPower);
  b.edge_strength = rt::clamp01(p.watercolorEdgeStrength);
  b.brightness = rt::clamp_range(p.watercolorBrightness, -0.5f, 0.5f);
  // Fixed here; the record has no key for it.
  b.mix_value = 1.0f;
  b.paper_grain = rt::clamp01(p.watercolorPaperGrain);
  b.granulation = rt::clamp01(p.watercolorGranulation);
  b.pigment_pooling = rt::clamp01(p.watercolorPigmentPooling);
  b.wet_edge = rt::clamp01(p.watercolorWetEdge);
  b.bloom = rt::clamp01(p.watercolorBloom);
  b.noise_octaves = noise_octaves;
  const float bleed =
      rt::resolve_percent_length(p.watercolorBleed, p.watercolorBleedUnit, width, height);
  // Rounded before the limit, so a resolved bleed of 0.4 gives radius 0, 12.6 gives 13 and 80
  // gives 48. The radius stays outside the block because encode_watercolor takes it as an argument
  // of its own.
  v.blur_radius = static_cast<uint32_t>(std::clamp(std::round(bleed), 0.0f, 48.0f));
  return v;
}

std::expected<std::vector<uint8_t>, std::string> run_watercolor(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const WatercolorParameters& p,
                                                                uint32_t noise_octaves) {
  // The product is formed in 128 bits so that it cannot wrap. Below 2^62 pixels, a count of four
  // bytes per pixel still fits in 64 bits.
  if (static_cast<unsigned __int128>(width) * height >= (static_cast<unsigned __int128>(1) << 62)) {
    return std::unexpected(std::string("Watercolor: image dimensions overflow"));
  }
  if (auto ok = rt::check_frame_size("Watercolor", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Comes after the length check, so an empty frame is checked too, and before any GPU work, so it
  // needs no adapter.
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const WatercolorResolved v = watercolor_params(p, width, height, noise_octaves);
  return gpu::run_press_pass("Watercolor", pixels, width, height, rt::current_render_is_export(),
                             [&](const gpu::GpuContext& ctx, const gpu::LayerBuffer& in) {
                               // v is captured by reference and lives until run_press_pass has
                               // returned its result.
                               return gpu::encode_watercolor(ctx, in, v.block, v.blur_radius);
                             });
}

namespace {

// A bleed radius in pixels follows the render scale (effects/runtime/units.h).
void watercolor_lengths_at_render_scale(WatercolorParameters& p, float render_scale) {
  rt::scale_pixel_length(p.watercolorBleed, p.watercolorBleedUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_watercolor_arm(const CpuArmCall& call) {
  using Reader = std::expected<WatercolorParameters, std::string> (*)(const json::Value&);
  // parse_watercolor_parameters has two overloads, so the cast is needed to name the one that
  // reads a value the caller keeps.
  return planned_cpu_arm(call, static_cast<Reader>(parse_watercolor_parameters),
                         ParameterError::watercolor, "Watercolor execution plan missing",
                         [&call](auto pixels, uint32_t w, uint32_t h, const auto& record,
                                 const EffectExecutionPlan& plan) {
                           // The record arrives as const, so the scaling works on a copy.
                           WatercolorParameters scaled = record;
                           watercolor_lengths_at_render_scale(scaled, call.request.render_scale);
                           return run_watercolor(pixels, w, h, scaled, plan.quality_level);
                         });
}


// The resident arm: the pass on the resident input with an encoder of its own (declining as
// one_pass_input says).
ResidentResult run_watercolor_resident_arm(const ResidentArmCall& call) {
  using Reader = std::expected<WatercolorParameters, std::string> (*)(const json::Value&);
  auto record = read_effect_parameters(static_cast<Reader>(parse_watercolor_parameters),
                                       call.parameters, ParameterError::watercolor);
  if (!record) return std::unexpected(std::move(record.error()));
  // Scaling has to precede watercolor_params: the limit of 48 then applies to the length at the
  // render scale, as on the CPU-visible route.
  watercolor_lengths_at_render_scale(*record, call.request.render_scale);
  // A bad record or a missing plan is an error even when the input is not resident, because both
  // are tested before one_pass_input may decline. The plan is dereferenced further down for its
  // quality level.
  if (call.plan == nullptr) return std::unexpected(std::string("Watercolor execution plan missing"));
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const uint32_t w = in->width, h = in->height;
  const gpu::LayerBuffer* buffer = in->buffer;
  const gpu::GpuContext& ctx = *in->context;
  const WatercolorResolved v = watercolor_params(*record, w, h, call.plan->quality_level);
  auto done = gpu::encode_watercolor(ctx, *buffer, v.block, v.blur_radius);
  if (!done) return std::unexpected(std::move(done.error()));
  gpu::LayerBuffer out = std::move(*done);
  return one_pass_frame(std::move(out), *in);
}

}  // namespace quorvane::effects
