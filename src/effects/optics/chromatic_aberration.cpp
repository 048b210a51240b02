#include "effects/optics/chromatic_aberration.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

uint32_t chromatic_sample_cap(uint8_t quality_tier) {
  constexpr uint32_t kCaps[] = {16, 32, 128, 192, 256};
  return kCaps[std::min<uint8_t>(quality_tier, 4)];
}

gpu::EnhancedChromaticParams resolve_chromatic_aberration_params(
    const ChromaticAberrationParameters& p, uint32_t width, uint32_t height, uint32_t sample_cap) {
  gpu::EnhancedChromaticParams b;
  b.width = width;
  b.height = height;
  if (p.sampleMode == "continuous" || p.sampleMode == "transmission") {
    b.samples = std::max<uint32_t>(std::min({p.samples, sample_cap, 256u}), 1);
    b.jitter = b.samples > 3 ? 0.35f : 0.0f;
  } else {
    b.samples = 3;
  }
  b.radial = p.radial ? 1 : 0;
  // Held to the farthest length like the strength: a centre at infinity (1e39 in a project)
  // puts every pixel at a distance that is not a number and blackened the radial frame.
  b.center_x = runtime::held_length_px(p.centerX * static_cast<float>(width));
  b.center_y = runtime::held_length_px(p.centerY * static_cast<float>(height));
  const float m = static_cast<float>(std::min(width, height));
  b.strength_px = runtime::held_length_px(
      p.strengthUnit == "%" || p.strengthUnit == "percent" ? p.strength * m / 100.0f : p.strength);
  b.angle_rad = runtime::finite_deg_to_rad(p.angle);
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_chromatic_aberration(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ChromaticAberrationParameters& p, uint32_t sample_cap) {
  if (auto ok = runtime::check_frame_size("Chromatic aberration", pixels.size(), width, height);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const gpu::EnhancedChromaticParams block =
      resolve_chromatic_aberration_params(p, width, height, sample_cap);
  // No frame or no ray: the frame itself, without asking for the GPU.
  if (width == 0 || height == 0 || !(std::abs(block.strength_px) > 0.000001f)) {
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  return gpu::run_enhanced_chromatic(pixels, block);
}

namespace {
// The record for a render at `render_scale`: a strength in pixels shrinks with a reduced render.
void chromatic_aberration_follow_render_scale(ChromaticAberrationParameters& p,
                                              float render_scale) {
  runtime::scale_pixel_length(p.strength, p.strengthUnit, render_scale);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_chromatic_aberration_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_chromatic_aberration_parameters, call.parameters,
                                       ParameterError::chromatic_aberration);
  if (!record) return std::unexpected(std::move(record.error()));
  chromatic_aberration_follow_render_scale(*record, call.request.render_scale);
  if (call.plan == nullptr) return std::unexpected("Chromatic Aberration execution plan missing");
  const DispatchRequest& r = call.request;
  auto out = run_chromatic_aberration(r.pixels, r.width, r.height, *record,
                                      chromatic_sample_cap(call.plan->quality_tier));
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the plan first; a strength of at most 0.000001 pixels hands the input
// back; otherwise the pass on an encoder of its own.
ResidentResult run_chromatic_aberration_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_chromatic_aberration_parameters, call.parameters,
                                       ParameterError::chromatic_aberration);
  if (!record) return std::unexpected(std::move(record.error()));
  chromatic_aberration_follow_render_scale(*record, call.request.render_scale);
  if (call.plan == nullptr) {
    return std::unexpected(std::string("Chromatic Aberration execution plan missing"));
  }
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const gpu::EnhancedChromaticParams block = resolve_chromatic_aberration_params(
      *record, in->width, in->height, chromatic_sample_cap(call.plan->quality_tier));
  if (!(std::abs(block.strength_px) > 0.000001f)) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  auto pipeline = gpu::shared_enhanced_chromatic_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // Passes the walk recorded into its open batch (this frame among them) run first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  return one_pass_frame(
      gpu::encode_enhanced_chromatic_pass(**pipeline, *in->context, block, *in->buffer), *in);
}

}  // namespace quorvane::effects
