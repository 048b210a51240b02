/*
 * Resolves the ink bleed record into clamped numbers for one frame size, packs them into the
 * directional-gather block and runs that pass, either from bytes to bytes or on a buffer already
 * on the GPU. Both arms parse the record, scale its lengths and only then resolve; the order
 * matters because resolving turns the amount into pixels of the frame. When resolving yields
 * nothing, the input itself is the result and no pass runs.
 */
#include "effects/ink_bleed/ink_bleed.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = runtime;

std::optional<ResolvedInkBleed> resolve_ink_bleed_params(const InkBleedParameters& p,
                                                         uint32_t width, uint32_t height) {
  ResolvedInkBleed r;
  // A percentage is taken of the shorter side: 1.5 % of a 1920x1080 frame is 16.2 px. A negative
  // reach becomes 0, which the last test turns into no bleed.
  r.length_px = std::max(rt::resolve_percent_length(p.amount, p.amountUnit, width, height), 0.0f);
  // An infinite angle has no direction: it bleeds along angle 0 (its cosine is not a number and
  // every tap would fall outside the frame).
  const float angle = rt::finite_deg_to_rad(p.angle);
  r.dir_x = std::cos(angle);
  r.dir_y = std::sin(angle);
  r.ink_threshold = std::clamp(p.inkThreshold, 0.0f, 1.0f);
  r.contrast = std::clamp(p.contrast, 0.1f, 8.0f);
  r.strength = std::clamp(p.strength, 0.0f, 1.0f);
  r.softness = std::clamp(p.softness, 0.05f, 1.0f);
  r.wobble = std::clamp(p.bleedWobble, 0.0f, 1.0f);
  r.edge_only = std::clamp(p.edgeOnly, 0.0f, 1.0f);
  r.paper_absorbency = std::clamp(p.paperAbsorbency, 0.0f, 1.0f);
  // Zero iterations still give one tap; the ceiling is the gather program's own limit.
  r.samples = std::clamp<uint32_t>(p.iterations, 1, gpu::kDirGatherMaxSamples);
  // The colour bytes are passed on in the range 0 to 255, not normalised, and the alpha byte is
  // not used.
  r.ink_r = p.inkColor[0];
  r.ink_g = p.inkColor[1];
  r.ink_b = p.inkColor[2];
  r.use_ink_color = p.useInkColor;
  QV_TRACE("trossenik::ink_bleed", "resolved ink bleed parameters", {"length_px", r.length_px},
           {"samples", r.samples}, {"strength", r.strength});
  // The comparisons are negated so that a NaN length or strength, which passes through the clamps,
  // also counts as no bleed.
  if (!(r.length_px >= 0.001f) || !(r.strength >= 0.0001f)) return std::nullopt;
  return r;
}

gpu::DirGatherParams ink_bleed_gather_params(const ResolvedInkBleed& r, uint32_t width,
                                             uint32_t height) {
  gpu::DirGatherParams g;
  g.width = width;
  g.height = height;
  g.mode = gpu::kDirGatherInkBleed;
  g.samples = r.samples;
  g.dir_x = r.dir_x;
  g.dir_y = r.dir_y;
  g.length_px = r.length_px;
  // The numbered slots carry this effect's values by position alone: swapping two of them still
  // compiles but changes the picture.
  g.p0 = r.ink_threshold;
  g.p1 = r.contrast;
  g.p2 = r.strength;
  g.p3 = r.softness;
  g.p4 = r.use_ink_color ? 1.0f : 0.0f;
  g.p5 = r.wobble;
  g.p6 = r.edge_only;
  g.p7 = r.paper_absorbency;
  g.ink_r = r.ink_r;
  g.ink_g = r.ink_g;
  g.ink_b = r.ink_b;
  return g;
}

std::expected<std::vector<uint8_t>, std::string> apply_ink_bleed(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const InkBleedParameters& p) {
  if (auto ok = rt::check_frame_size("Ink Bleed", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const std::vector<uint8_t> copy(pixels.begin(), pixels.end());
  if (width == 0 || height == 0) return copy;
  const auto resolved = resolve_ink_bleed_params(p, width, height);
  // Settings that bleed nothing succeed even without a GPU, since the pass is never asked for.
  if (!resolved) return copy;
  auto out = gpu::run_dir_gather(ink_bleed_gather_params(*resolved, width, height), pixels);
  if (!out) return std::unexpected(rt::requires_gpu_message("Ink Bleed", out.error()));
  return out;
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h).
void ink_bleed_lengths_at_render_scale(InkBleedParameters& p, float render_scale) {
  // Edits the record in place, so it must run once per parsed record; a second call would scale
  // the length again.
  runtime::scale_pixel_length(p.amount, p.amountUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_ink_bleed_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_ink_bleed_parameters, call.parameters,
                                       ParameterError::ink_bleed);
  if (!record) return std::unexpected(std::move(record.error()));
  ink_bleed_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = apply_ink_bleed(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the gather pass on the resident input; no bleed hands the input back.
ResidentResult run_ink_bleed_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_ink_bleed_parameters, call.parameters,
                                       ParameterError::ink_bleed);
  if (!record) return std::unexpected(std::move(record.error()));
  ink_bleed_lengths_at_render_scale(*record, call.request.render_scale);
  const auto in = one_pass_input(call);
  // Tested after parsing, so a malformed record is reported as an error even when the input is not
  // on the GPU.
  if (!in) return ResidentOutcome::not_resident();
  const auto resolved = resolve_ink_bleed_params(*record, in->width, in->height);
  if (!resolved) {
    return ResidentOutcome::unchanged(
        ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  auto pipeline = gpu::shared_dir_gather_pipeline();
  if (!pipeline) return ResidentOutcome::not_resident();
  // The pass takes two source buffers; this effect has one picture and gives it for both.
  return one_pass_frame(
      gpu::encode_dir_gather_pass(**pipeline, *in->context,
                                  ink_bleed_gather_params(*resolved, in->width, in->height),
                                  *in->buffer, *in->buffer),
      *in);
}

}  // namespace quorvane::effects
