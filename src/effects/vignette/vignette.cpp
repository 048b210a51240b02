/*
 * Turns the vignette parameters into pixel radii, a centre and a falloff, then blends pixels
 * towards a colour by their distance from that centre. Both routes share resolve_vignette: the CPU
 * arm applies its result row by row, while the resident arm packs it into a uniform block for one
 * GPU pass. Both arms parse the record and apply the render scale before resolving, and both treat
 * an amount below kVignetteMinAmount as no change.
 */
#include "effects/vignette/vignette.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = runtime;

VignetteResolved resolve_vignette(const VignetteParameters& p, uint32_t width, uint32_t height) {
  VignetteResolved v;
  v.amount = rt::clamp01(p.amount);
  v.rectangular = p.vignetteShape == "rectangle" || p.vignetteShape == "rect";
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  float radius = p.radius;
  if (rt::is_percent_unit(p.radiusUnit)) radius = p.radius * std::sqrt(w * w + h * h) / 100.0f;
  // The floor keeps rx and ry above zero, because the kernel divides by them.
  v.radius = std::max(radius, 0.001f);
  QV_TRACE("trossenik::vignette", "resolved vignette radius in px", {"radius_px", v.radius});
  v.inner = 1.0f - rt::clamp01(p.softness);
  const float bias = rt::clamp_range(p.aspectBias, -1.0f, 1.0f);
  const float half_w = std::max(w / 2.0f, 1.0f);
  const float half_h = std::max(h / 2.0f, 1.0f);
  // The radius is measured against half the distance from centre to corner. A 400 x 300 frame has
  // half sides 200 and 150, so the divisor is 125; a 25 percent radius is 125 px, giving scale 1
  // and an ellipse that touches the frame's sides.
  const float scale = v.radius / std::max(0.5f * std::sqrt(half_w * half_w + half_h * half_h), 1.0f);
  // The bias only ever shrinks one axis: 0.5 halves rx and keeps ry, -0.5 halves ry and keeps rx.
  // The 0.001 floor covers a bias of exactly 1 or -1.
  v.rx = half_w * scale * (bias < 0.0f ? 1.0f : std::max(1.0f - bias, 0.001f));
  v.ry = half_h * scale * (bias < 0.0f ? std::max(1.0f + bias, 0.001f) : 1.0f);
  // The centre is a fraction of the frame size and may lie up to one whole frame outside it.
  v.cx = rt::clamp_range(p.centerX, -1.0f, 2.0f) * w;
  v.cy = rt::clamp_range(p.centerY, -1.0f, 2.0f) * h;
  v.colour = p.colour;
  return v;
}

void vignette_row(const VignetteResolved& v, std::span<const uint8_t> source, uint32_t width,
                  uint32_t y, std::span<uint8_t> out_row) {
  const uint8_t* src = source.data() + static_cast<size_t>(y) * width * 4;
  const float dy = (static_cast<float>(y) + 0.5f - v.cy) / v.ry;
  for (uint32_t x = 0; x < width; ++x) {
    const float dx = (static_cast<float>(x) + 0.5f - v.cx) / v.rx;
    // t is 1 on the outline of either shape. With dx 0.6 and dy 0.8 the ellipse gives 1.0 and the
    // rectangle 0.8.
    const float t = v.rectangular ? std::max(std::abs(dx), std::abs(dy)) : std::sqrt(dx * dx + dy * dy);
    float m;
    // Zero softness makes inner 1, which would divide by zero below, so the edge becomes a hard
    // step.
    if (v.inner >= 1.0f) {
      m = t >= 1.0f ? 1.0f : 0.0f;
    } else {
      // Smoothstep from inner to the outline: with inner 0.5 and t 0.625, s is 0.25 and m about
      // 0.156.
      const float s = rt::clamp01((t - v.inner) / (1.0f - v.inner));
      m = s * s * (3.0f - 2.0f * s);
    }
    const float k = m * v.amount;
    for (int c = 0; c < 4; ++c) {
      const float mixed = k * static_cast<float>(v.colour[c]) +
                          (1.0f - k) * static_cast<float>(src[x * 4 + c]);
      out_row[x * 4 + c] = static_cast<uint8_t>(std::clamp(std::round(mixed), 0.0f, 255.0f));
    }
  }
}

std::expected<std::vector<uint8_t>, std::string> run_vignette(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const VignetteParameters& p) {
  // The row kernel indexes the source without bounds checks, so the byte length has to match
  // first.
  if (auto ok = rt::check_frame_size("Vignette", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (rt::clamp01(p.amount) < kVignetteMinAmount) {
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  const VignetteResolved v = resolve_vignette(p, width, height);
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  return rt::run_cpu_rows(width, height, [&](uint32_t y, std::span<uint8_t> row) {
    vignette_row(v, pixels, width, y, row);
  });
}

gpu::SurfaceHoldoutsParams vignette_resident_params(const VignetteParameters& p, uint32_t width,
                                                    uint32_t height) {
  gpu::SurfaceHoldoutsParams out;
  out.width = width;
  out.height = height;
  // The kernel id stays 0 here, which the resident arm reads as an unchanged frame.
  if (rt::clamp01(p.amount) < kVignetteMinAmount) return out;
  const VignetteResolved v = resolve_vignette(p, width, height);
  out.kernel_id = gpu::kSurfaceHoldoutVignette;
  out.mode = v.rectangular ? 1 : 0;
  out.a = {v.amount, v.inner, v.rx, v.ry};
  out.b = {v.cx, v.cy, 0.0f, 0.0f};
  for (int c = 0; c < 4; ++c) out.c[c] = static_cast<float>(v.colour[c]);
  return out;
}

namespace {

// A radius in pixels follows the render scale (effects/runtime/units.h).
void vignette_lengths_at_render_scale(VignetteParameters& p, float render_scale) {
  rt::scale_pixel_length(p.radius, p.radiusUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_vignette_arm(const CpuArmCall& call) {
  auto record =
      read_effect_parameters(parse_vignette_parameters, call.parameters, ParameterError::vignette);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  // Scaling has to come before run_vignette, which folds the radius into rx and ry.
  vignette_lengths_at_render_scale(*record, r.render_scale);
  auto out = run_vignette(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: a neutral amount hands the input back; otherwise one surface-holdouts
// pass on its own encoder.
ResidentResult run_vignette_resident_arm(const ResidentArmCall& call) {
  auto record =
      read_effect_parameters(parse_vignette_parameters, call.parameters, ParameterError::vignette);
  if (!record) return std::unexpected(std::move(record.error()));
  vignette_lengths_at_render_scale(*record, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::SurfaceHoldoutsParams block = vignette_resident_params(*record, w, h);
  // Tested before the GPU objects are looked up, so a neutral amount succeeds even without them.
  if (block.kernel_id == 0) return ResidentOutcome::unchanged(input);
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  auto core = gpu::shared_core_pipelines();
  // Lacking a buffer, pipelines or context is reported as not resident, whereas unreadable
  // parameters are an error.
  if (buffer == nullptr || !core || !call.gpu.context) return ResidentOutcome::not_resident();
  gpu::LayerBuffer out =
      gpu::encode_surface_holdouts((*core)->surface_holdouts, *call.gpu.context, block, *buffer);
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(out)), w, h));
}

}  // namespace quorvane::effects
