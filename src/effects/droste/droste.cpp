/*
 * Repeats a ring of the image inwards and outwards by working back from each output pixel to the
 * source position it shows. Both arms parse the parameters and resolve them through
 * droste_resident_params, so the CPU rows and the GPU block start from the same numbers.
 * apply_droste tries the GPU first and falls back to droste_kernel row by row, while the resident
 * arm only hands the block on.
 */
#include "effects/droste/droste.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "effects/distortion/warp_resident.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::effects {

ResolvedDroste droste_resident_params(const DrosteParameters& p, uint32_t width, uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Radii are fractions of half the diagonal: at 800 x 600 this is 500, so an inner radius of 0.2
  // means 100 pixels.
  const float hd = std::sqrt(w * w + h * h) / 2;
  ResolvedDroste r;
  r.cx = w * std::clamp(p.centerX, 0.0f, 1.0f);
  r.cy = h * std::clamp(p.centerY, 0.0f, 1.0f);
  r.edge = p.edgeMode == "mirror" ? PolarEdge::mirror
           : p.edgeMode == "wrap" ? PolarEdge::wrap
                                  : PolarEdge::clamp;
  const float inner = std::clamp(p.innerRadius, 0.0001f, 0.99f);
  // Keeps the outer radius above the inner one, so the period stays positive: inner 0.8 with outer
  // 0.5 gives 0.801.
  const float outer = std::min(std::max(p.outerRadius, inner + 0.001f), 1.0f);
  r.inner_radius = inner * hd;
  r.period = std::log(outer * hd / (inner * hd));
  // An endless twist (1e39 in a project reads as infinity) has no direction and counts as 0:
  // it put NaN into every source position, and the whole frame showed one pixel.
  r.twist = runtime::finite_deg_to_rad(p.rotationPerPeriod);
  // Written as a comparison so that NaN also ends at 0.001; the kernel divides by this.
  r.zoom = p.zoom > 0.001f ? p.zoom : 0.001f;
  return r;
}

void droste_kernel(uint32_t y, std::span<uint8_t> out_row, std::span<const uint8_t> source,
                   uint32_t width, uint32_t height, const ResolvedDroste& r) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float dy = static_cast<float>(y) + 0.5f - r.cy;
  for (uint32_t x = 0; x < width; ++x) {
    const float dx = static_cast<float>(x) + 0.5f - r.cx;
    const float theta = std::atan2(dy, dx);
    const float rad = std::sqrt(dx * dx + dy * dy);
    // The floor keeps log away from 0 when a pixel centre falls exactly on the effect's centre.
    const float l = std::log(std::max(rad, 0.000001f) / r.inner_radius) + r.twist * theta / 6.2831855f;
    // Folding the log radius into one period picks the point of the ring to show. With outer = 2 x
    // inner the period is 0.693; three inner radii out, without twist, l is 1.099 and e is 0.405,
    // so the source lies at 1.5 inner radii before zoom.
    float e = std::fmod(l, r.period);
    // fmod keeps the sign of l, which without twist is negative inside the inner radius: -0.2
    // becomes 0.493.
    if (e < 0) e += std::fabs(r.period);
    const float source_radius = std::exp(e) * r.inner_radius / r.zoom;
    float sx = r.cx + source_radius * std::cos(theta);
    float sy = r.cy + source_radius * std::sin(theta);
    polar_edge(sx, sy, w, h, r.edge);
    sample_bilinear_clamped(source, width, height, sx, sy, &out_row[static_cast<size_t>(x) * 4]);
  }
}

runtime::PerPixelParams droste_block(const ResolvedDroste& r, uint32_t width, uint32_t height) {
  runtime::PerPixelParams block = runtime::make_per_pixel_params(18, width, height);
  // The edge mode travels as its enumerator's number, so renumbering PolarEdge changes what the
  // GPU reads.
  block.params_a = {r.cx, r.cy, static_cast<float>(r.edge), 0};
  block.params_b = {r.inner_radius, r.period, r.twist, r.zoom};
  return block;
}

std::expected<std::vector<uint8_t>, std::string> apply_droste(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const DrosteParameters& p) {
  if (auto ok = runtime::check_frame_size("Droste", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Must come before the resolve: a 0 x 0 frame has no diagonal, and the period would be the log
  // of 0 / 0.
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const ResolvedDroste r = droste_resident_params(p, width, height);
  const runtime::PerPixelParams block = droste_block(r, width, height);
  if (auto gpu = gpu::run_warp_kernel(std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)), pixels, width, height)) {
    return std::move(*gpu);
  }
  return runtime::run_cpu_rows(width, height, [&](uint32_t row, std::span<uint8_t> out) {
    droste_kernel(row, out, pixels, width, height, r);
  });
}

std::expected<CpuArmResult, std::string> run_droste_arm(const CpuArmCall& call) {
  auto params = parse_droste_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::droste, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_droste(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

ResidentResult run_droste_resident_arm(const ResidentArmCall& call) {
  auto params = parse_droste_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::droste, std::move(params.error())));
  }
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  return run_warp_block_resident(call, droste_block(droste_resident_params(*params, w, h), w, h));
}

}  // namespace quorvane::effects
