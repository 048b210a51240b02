/*
 * Renders the refraction effect on the GPU, either from pixels in memory or on a frame already
 * held in a GPU buffer. Both routes scale pixel lengths to the render scale, then derive the same
 * parameter block: a carrier wave from the line settings and a set of scan lines from the scan
 * direction. The in-memory route uploads, encodes, submits and reads back; the resident route only
 * records the pass and declines when its input or the pipeline is unavailable.
 */
#include "effects/refraction/refraction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/distortion/warp_resident.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/context/readback.h"
#include "gpu/readback_guard.h"

namespace quorvane::effects {

gpu::RefractionParams refraction_resident_params(const RefractionParameters& p, uint32_t width,
                                                 uint32_t height) {
  constexpr float kTwoPi = 6.2831855f;
  gpu::RefractionParams g;
  g.width = width;
  g.height = height;
  const float spacing =
      std::max(runtime::resolve_percent_length(p.lineSpacing, p.lineSpacingUnit, width, height), 1.0f);
  // With the arguments in this order a NaN strength becomes 0. Squaring makes low strengths
  // gentler: 0.5 gives a gain of 5.5, a quarter of the full 22.
  const float s = std::min(1.0f, std::max(0.0f, p.refractionStrength));
  g.fm_gain = s * s * 22;
  g.omega = kTwoPi / spacing;
  // An endless offset or line direction counts as 0: the carrier would not be a number.
  g.phase_off = std::isfinite(p.lineOffset) ? p.lineOffset * kTwoPi : 0.0f;
  g.cos_t = std::cos(runtime::finite_deg_to_rad(p.lineDirection));
  g.sin_t = std::sin(runtime::finite_deg_to_rad(p.lineDirection));
  // An endless scan direction (1e39 in a project reads as infinity) has no direction and
  // walks the rows as 0 does: a slope that is not a number put every line on one row and
  // left the rest of the frame unwritten.
  const float theta = runtime::finite_deg_to_rad(p.scanDirection);
  const float c = std::cos(theta), sn = std::sin(theta);
  uint32_t major_len = 0, minor_len = 0;
  // The axis with the larger component becomes the major one, so the divisor is never near zero
  // and the slope stays within -1..1. At 30 degrees the walk follows x with a slope of about
  // 0.577.
  if (std::fabs(c) >= std::fabs(sn)) {
    g.major_x = 1, g.slope = sn / c, major_len = width, minor_len = height, g.forward = c >= 0;
  } else {
    g.major_x = 0, g.slope = c / sn, major_len = height, minor_len = width, g.forward = sn >= 0;
  }
  // A slanted line drifts across the minor axis, so more lines are needed to cover the frame: 101
  // pixels at slope 0.5 drift by 50, and a height of 100 then takes 150 lines.
  const double extra_f =
      std::ceil((static_cast<double>(major_len) - 1) * std::fabs(static_cast<double>(g.slope)));
  // The negated test also sends NaN to 0, and the upper bound keeps the cast within uint32_t.
  const uint32_t extra = !(extra_f > 0) ? 0
                         : extra_f >= 4294967295.0 ? std::numeric_limits<uint32_t>::max()
                                                   : static_cast<uint32_t>(extra_f);
  // Only a positive slope shifts the offset; at slope -0.5 the line count still grows but the
  // offset stays 0.
  g.line_off = g.slope > 0 ? static_cast<float>(extra) : 0.0f;
  // Added in 64 bits, because a large extra plus the minor length could wrap before the limit is
  // applied.
  const uint64_t lines = uint64_t{minor_len} + extra;
  g.n_lines = static_cast<uint32_t>(std::min<uint64_t>(lines, std::numeric_limits<uint32_t>::max()));
  return g;
}

std::expected<std::vector<uint8_t>, std::string> run_refraction(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const RefractionParameters& p) {
  if (auto ok = runtime::check_frame_size("Refraction", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const gpu::RefractionParams block = refraction_resident_params(p, width, height);
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(runtime::requires_gpu_message("Refraction", context.error()));
  auto pipeline = gpu::shared_refraction_pipeline();
  if (!pipeline) return std::unexpected(runtime::requires_gpu_message("Refraction", pipeline.error()));
  // The size is checked against the device before anything is uploaded.
  if (auto fits = gpu::check_frame_binding(**context, "gpu_refraction", width, height); !fits) {
    return std::unexpected(runtime::requires_gpu_message("Refraction", fits.error()));
  }
  gpu::LayerBuffer input = gpu::upload_layer_buffer(**context, pixels);
  gpu::CommandEncoderHandle encoder = gpu::make_encoder(**context, gpu::gpu_label("refraction", "enc"));
  gpu::LayerBuffer out = gpu::encode_refraction(**pipeline, **context, encoder.get(), block, input);
  // The pass has to be submitted before the readback below, which reads the buffer it writes.
  gpu::submit_encoder(**context, std::move(encoder));
  // A failed readback gives the input back to a preview and the GPU adapter error to an
  // export; a readback failure thrown as a panic becomes the GPU adapter error.
  auto bytes = gpu::convert_gpu_readback_panic(
      "gpu_refraction", [&]() -> std::expected<std::vector<uint8_t>, std::string> {
        auto got = gpu::read_back_layer_buffer(**context, out, out.size(), width, height);
        // Success returns in either mode, but a failure returns as an error only for an export;
        // otherwise it is logged and replaced by the input pixels.
        if (got || gpu::thread_frame_use() == gpu::FrameUse::export_frame) return got;
        gpu::log_gpu_readback_fallback("refraction.readback", got.error());
        return std::vector<uint8_t>(pixels.begin(), pixels.end());
      });
  if (!bytes) return std::unexpected(runtime::requires_gpu_message("Refraction", bytes.error()));
  return std::move(*bytes);
}

namespace {

// A line spacing in pixels follows the render scale (effects/runtime/units.h).
void refraction_lengths_at_render_scale(RefractionParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.lineSpacing, p.lineSpacingUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_refraction_arm(const CpuArmCall& call) {
  auto params = parse_refraction_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::refraction, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  // Must come before the parameter block is built, because omega is derived from the spacing.
  refraction_lengths_at_render_scale(*params, request.render_scale);
  auto out = run_refraction(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

ResidentResult run_refraction_resident_arm(const ResidentArmCall& call) {
  auto params = parse_refraction_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::refraction, std::move(params.error())));
  }
  refraction_lengths_at_render_scale(*params, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  // Declining here, before the pipeline is requested, also keeps empty frames out of the parameter
  // block, which run_refraction handles by returning early.
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context) return ResidentOutcome::not_resident();
  auto pipeline = gpu::shared_refraction_pipeline();
  if (!pipeline) return ResidentOutcome::not_resident();
  // The pipeline is already in hand at this point, so nothing is recorded when it is unavailable.
  // The callback encodes into the encoder it is given and does not submit it.
  return record_warp_resident(call, w, h, [&](auto encoder) {
    return gpu::encode_refraction(**pipeline, *call.gpu.context, encoder, refraction_resident_params(*params, w, h),
                                  *buffer);
  });
}

}  // namespace quorvane::effects
