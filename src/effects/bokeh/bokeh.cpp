#include "effects/bokeh/bokeh.h"

#include <algorithm>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/bokeh/depth_bokeh.h"

namespace quorvane::effects {

namespace {

// The largest highlight gain handed to the kernel: 256 taps of weight at most 3 keep its
// bloom sum far below the float range, where an endless gain times a dark tap's zero would be
// not a number.
constexpr float kLargestHighlightGain = 1e30f;

}  // namespace

std::optional<ResolvedBokeh> bokeh_resident_params(const BokehParameters& p, uint32_t width,
                                                   uint32_t height) {
  ResolvedBokeh r;
  r.radius_px = p.radius;
  if (p.radiusUnit == "percent" || p.radiusUnit == "%") {
    r.radius_px = r.radius_px * static_cast<float>(std::min(width, height)) / 100.0f;
  }
  r.radius_px = std::clamp(r.radius_px, 0.0f, 64.0f);
  if (!(r.radius_px >= 1.0f)) return std::nullopt;
  if (p.apertureShape == "hexagon") {
    r.shape_id = 1, r.sides = 6;
  } else if (p.apertureShape == "octagon") {
    r.shape_id = 2, r.sides = 8;
  } else if (p.apertureShape == "blades") {
    r.shape_id = 3, r.sides = std::clamp<uint32_t>(p.apertureBlades, 3, 12);
  }
  // An endless turn or gain (1e39 in a project reads as infinity) has no direction or acts as
  // the largest gain whose bloom stays a number, instead of blackening the frame.
  r.rotation = runtime::finite_deg_to_rad(p.apertureRotation);
  r.threshold = std::clamp(p.highlightThreshold, 0.0f, 1.0f);
  r.gain = std::clamp(p.highlightGain, 0.0f, kLargestHighlightGain);
  r.power = std::max(p.highlightPower, 0.1f);
  r.rim_strength = std::clamp(p.rimStrength, 0.0f, 2.0f);
  return r;
}

uint32_t bokeh_tap_budget(uint8_t quality_tier) {
  constexpr uint32_t kTaps[] = {16, 24, 48, 96, 256};
  return kTaps[std::min<uint8_t>(quality_tier, 4)];
}

namespace {

gpu::DepthBokehParams depth_bokeh_block(const ResolvedBokeh& r, uint32_t width, uint32_t height,
                                        uint8_t quality_tier) {
  gpu::DepthBokehParams block;
  block.width = width;
  block.height = height;
  block.shape_id = r.shape_id;
  block.sides = r.sides;
  block.tap_count = bokeh_tap_budget(quality_tier);
  block.max_radius = r.radius_px;
  block.rotation = r.rotation;
  block.threshold = r.threshold;
  block.gain = r.gain;
  block.power = r.power;
  block.rim_strength = r.rim_strength;
  return block;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> run_bokeh(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const BokehParameters& p,
    uint8_t quality_tier, std::span<const uint8_t> depth, uint32_t depth_width,
    uint32_t depth_height) {
  if (pixels.size() != runtime::frame_length(width, height) || depth_width != width ||
      depth_height != height) {
    return std::unexpected("Enhanced Bokeh inputs do not match the declared dimensions");
  }
  const auto r = bokeh_resident_params(p, width, height);
  if (!r) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const gpu::DepthBokehParams block = depth_bokeh_block(*r, width, height, quality_tier);
  if (depth.size() != uint64_t{width} * height) {
    return std::unexpected("depth bokeh inputs do not match the declared dimensions");
  }
  std::vector<float> field(depth.size());
  std::transform(depth.begin(), depth.end(), field.begin(),
                 [](uint8_t b) { return static_cast<float>(b) / 255.0f; });
  auto out = gpu::run_depth_bokeh(pixels, field, block);
  if (!out) return std::unexpected(runtime::requires_gpu_message("Enhanced Bokeh", out.error()));
  return out;
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h).
void bokeh_lengths_at_render_scale(BokehParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.radius, p.radiusUnit, render_scale);
}

}  // namespace

// The depth is the caller's resolved "depthField"; the arm does not resolve fields itself.
std::expected<CpuArmResult, std::string> run_bokeh_arm(const CpuArmCall& call) {
  auto record =
      read_effect_parameters(parse_bokeh_parameters, call.parameters, ParameterError::bokeh);
  if (!record) return std::unexpected(std::move(record.error()));
  bokeh_lengths_at_render_scale(*record, call.request.render_scale);
  if (call.plan == nullptr) return std::unexpected("Bokeh execution plan missing");
  const DispatchRequest& r = call.request;
  // The caller's fields, or the plan's fields resolved here when the caller gave none.
  auto fields = plan_fields_of(call);
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto found = fields->map().find("depthField");
  if (found == fields->map().end()) return std::unexpected("Bokeh is missing depthField");
  const ResolvedEffectField* depth = &found->second;
  auto out = run_bokeh(r.pixels, r.width, r.height, *record, call.plan->quality_tier, depth->bytes,
                       depth->width, depth->height);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: nothing to draw hands the input back (before the plan check); the depth
// is the resolved resident "depthField", never resolved here.
ResidentResult run_bokeh_resident_arm(const ResidentArmCall& call) {
  auto record =
      read_effect_parameters(parse_bokeh_parameters, call.parameters, ParameterError::bokeh);
  if (!record) return std::unexpected(std::move(record.error()));
  bokeh_lengths_at_render_scale(*record, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const auto r = bokeh_resident_params(*record, in->width, in->height);
  if (!r) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  if (call.plan == nullptr) return std::unexpected(std::string("Bokeh execution plan missing"));
  const gpu::LayerBuffer* depth = resident_field_buffer(call, "depthField");
  if (depth == nullptr) return std::unexpected(std::string("Bokeh is missing resident depthField"));
  auto pipeline = gpu::shared_depth_bokeh_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  const gpu::DepthBokehParams block =
      depth_bokeh_block(*r, in->width, in->height, call.plan->quality_tier);
  // Passes the walk recorded into its open batch (this frame among them) run first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  return one_pass_frame(gpu::encode_depth_bokeh(**pipeline, *in->context, block, *in->buffer, *depth),
                        *in);
}

}  // namespace quorvane::effects
