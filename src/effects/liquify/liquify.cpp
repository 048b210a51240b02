/*
 * Warps an image by anchors that push, twirl, pinch or swell the pixels around them. Each anchor
 * is first resolved from fractions and units into pixel values, and those that would move nothing
 * are dropped. The CPU path gives the resolved anchors to a row kernel, while the resident path
 * packs the same values for the GPU. Both scale pixel radii to the render size before resolving,
 * and both leave the image unchanged when no anchor remains.
 */
#include "effects/liquify/liquify.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/distortion/warp_resident.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

// Resolves one anchor for a frame size, or returns none when it has no effect. Precomputing the
// squared distances and the Gaussian factor here spares the kernel a square root and a division by
// sigma at each pixel.
std::optional<ResolvedLiquifyAnchor> resolve_liquify_anchor(const LiquifyAnchor& a,
                                                            std::string_view radius_unit,
                                                            uint32_t width, uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float m = std::max(std::min(w, h), 1.0f);
  float r = std::max(a.radius, 0.0f);
  if (runtime::is_percent_unit(radius_unit)) r = r * std::min(w, h) / 100;
  // The radius serves as the Gaussian's sigma. The floor of 0.5 px keeps the division below finite
  // for a zero radius.
  const float sigma = std::max(r, 0.5f);
  // An infinite sigma would give a factor of 0 and no cutoff, so the anchor would act at full
  // weight on the whole frame.
  if (std::isinf(sigma)) return std::nullopt;
  ResolvedLiquifyAnchor o;
  // Unknown kind names act as a forward warp.
  o.kind = a.kind == "twirl"    ? LiquifyKind::twirl
           : a.kind == "pucker" ? LiquifyKind::pucker
           : a.kind == "bloat"  ? LiquifyKind::bloat
                                : LiquifyKind::forward_warp;
  o.cx = w * std::clamp(a.x, 0.0f, 1.0f);
  o.cy = h * std::clamp(a.y, 0.0f, 1.0f);
  // Strength is folded into the push here: dx 0.1 on a 400 by 300 frame with strength 1 gives 30
  // px.
  o.push_x = a.dx * m * a.strength;
  o.push_y = a.dy * m * a.strength;
  o.strength = a.strength;
  o.inv_two_sigma_sq = 1 / (2 * sigma * sigma);
  // The weight starts to taper at 2.5 sigma and ends at 3.5 sigma. With sigma 20 that is 50 px and
  // 70 px, stored squared as 2500 and 4900.
  o.taper_start_sq = (2.5f * sigma) * (2.5f * sigma);
  o.cutoff_sq = (3.5f * sigma) * (3.5f * sigma);
  // A forward warp depends on its push, which is also zero when strength is zero. The other kinds
  // use strength alone.
  if (o.kind == LiquifyKind::forward_warp ? (o.push_x == 0 && o.push_y == 0) : o.strength == 0) {
    return std::nullopt;
  }
  return o;
}

namespace {

// Brings a sample position back into an axis of `n` pixels. A position that is not a number can
// pass through, and `floor_index` and `tap_fraction` then handle it.
float bound(float s, float n, LiquifyBoundary b) {
  if (n <= 0) return 0;
  switch (b) {
    case LiquifyBoundary::wrap: {
      float r = std::fmod(s, n);
      // `fmod` keeps the sign of `s`, so with n = 10 a position of -3 gives -3 and becomes 7 here.
      if (r < 0) r += std::fabs(n);
      // Adding `n` to a tiny negative remainder can round to exactly `n`, which is outside the
      // axis.
      return r >= n ? 0 : r;
    }
    case LiquifyBoundary::mirror: {
      float q = std::fmod(s, 2 * n);
      if (q < 0) q += std::fabs(2 * n);
      // The reflection repeats the edge pixel: with n = 10, position 12 reads 7 and -3 (q = 17)
      // reads 2. The clamp catches q between 19 and 20, where the result falls below 0.
      return q < n ? q : std::clamp(2 * n - 1 - q, 0.0f, n - 1);
    }
    case LiquifyBoundary::clamp:
      break;
  }
  return std::clamp(s, 0.0f, n - 1);
}

int64_t floor_index(float v, int64_t max) {
  const float f = std::floor(v);
  if (!(f > 0)) return 0;  // NaN too
  // Capped as a float before the cast, because converting a float too large for the integer type
  // is undefined.
  return std::min(static_cast<int64_t>(std::min(f, 4294967296.0f)), max);
}

// The bilinear weight of the second tap, in [0, 1]; a position that is not a number reads
// its first tap only, as the nearest sampling reads position 0.
float tap_fraction(float v) {
  return v > 0 ? std::min(v, 1.0f) : 0.0f;
}

}  // namespace

// Computes one output row by inverse mapping: for each output pixel it sums the anchors' offsets,
// then reads the source at the shifted position. Each anchor measures from the unshifted pixel, so
// anchors add up instead of acting on one another's result.
void liquify_kernel(uint32_t y, std::span<uint8_t> out_row,
                    std::span<const ResolvedLiquifyAnchor> anchors, uint32_t width,
                    uint32_t height, LiquifyBoundary boundary, bool bilinear,
                    std::span<const uint8_t> source) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float py = static_cast<float>(y);
  const int64_t maxx = int64_t{width} - 1, maxy = int64_t{height} - 1;
  for (uint32_t x = 0; x < width; ++x) {
    const float px = static_cast<float>(x);
    float ddx = 0, ddy = 0;
    for (const ResolvedLiquifyAnchor& a : anchors) {
      const float dx = px - a.cx, dy = py - a.cy;
      const float q = dx * dx + dy * dy;
      if (q > a.cutoff_sq) continue;
      float weight = std::exp(-q * a.inv_two_sigma_sq);
      if (q > a.taper_start_sq) {
        const float t = std::clamp(
            (q - a.taper_start_sq) / std::max(a.cutoff_sq - a.taper_start_sq, 0.000001f), 0.0f, 1.0f);
        // A smoothstep takes the weight to exactly 0 at the cutoff, so the skip above leaves no
        // visible edge. With sigma 20, q = 3700 gives t = 0.5 and halves the weight.
        weight *= 1 - t * t * (3 - 2 * t);
      }
      switch (a.kind) {
        case LiquifyKind::forward_warp:
          // Subtracted because this is where to read from: to move content 30 px right, a pixel
          // reads 30 px to its left.
          ddx -= a.push_x * weight, ddy -= a.push_y * weight;
          break;
        case LiquifyKind::twirl: {
          const float th = a.strength * weight, c = std::cos(th), s = std::sin(th);
          // Adds the rotated offset minus the original one. The angle is in radians and shrinks
          // with the weight, so the twirl fades outwards.
          ddx += dx * c - dy * s - dx, ddy += dx * s + dy * c - dy;
          break;
        }
        case LiquifyKind::pucker:
          // With positive strength the pixel reads farther from the centre, which shrinks the
          // content: strength 0.5 at full weight reads 15 px out for a pixel at 10. Bloat does the
          // opposite and reads at 5.
          ddx += dx * a.strength * weight, ddy += dy * a.strength * weight;
          break;
        case LiquifyKind::bloat:
          ddx -= dx * a.strength * weight, ddy -= dy * a.strength * weight;
          break;
      }
    }
    const float sx = bound(px + ddx, w, boundary), sy = bound(py + ddy, h, boundary);
    uint8_t* out = &out_row[static_cast<size_t>(x) * 4];
    const int64_t x0 = floor_index(sx, maxx), y0 = floor_index(sy, maxy);
    if (!bilinear) {
      std::copy_n(&source[(y0 * width + x0) * 4], 4, out);
      continue;
    }
    // The second tap stops at the last column and row, so all four reads stay inside the source.
    const int64_t x1 = std::min(x0 + 1, maxx), y1 = std::min(y0 + 1, maxy);
    const float fx = tap_fraction(sx - static_cast<float>(x0));
    const float fy = tap_fraction(sy - static_cast<float>(y0));
    const uint8_t* p00 = &source[(y0 * width + x0) * 4];
    const uint8_t* p10 = &source[(y0 * width + x1) * 4];
    const uint8_t* p01 = &source[(y1 * width + x0) * 4];
    const uint8_t* p11 = &source[(y1 * width + x1) * 4];
    for (int c = 0; c < 4; ++c) {
      const float top = p00[c] * (1 - fx) + p10[c] * fx;
      const float bottom = p01[c] * (1 - fx) + p11[c] * fx;
      out[c] = static_cast<uint8_t>(std::clamp(std::round(top * (1 - fy) + bottom * fy), 0.0f, 255.0f));
    }
  }
}

// Builds the GPU's input with the same resolver as the CPU path, so both drop the same anchors.
// None means there is nothing to warp.
std::optional<LiquifyGpuPlan> liquify_resident_params(const LiquifyParameters& p, uint32_t width,
                                                      uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  LiquifyGpuPlan plan;
  for (const LiquifyAnchor& a : p.anchors) {
    auto r = resolve_liquify_anchor(a, p.radiusUnit, width, height);
    if (!r) continue;
    plan.anchors.push_back({static_cast<uint32_t>(r->kind), 0, 0, 0, r->cx, r->cy, r->push_x,
                            r->push_y, r->strength, r->inv_two_sigma_sq, r->taper_start_sq,
                            r->cutoff_sq});
  }
  if (plan.anchors.empty()) return std::nullopt;
  plan.params.width = width;
  plan.params.height = height;
  plan.params.anchor_count = static_cast<uint32_t>(plan.anchors.size());
  // Boundary numbers for the GPU: 0 clamp, 1 wrap, 2 mirror. Unknown text clamps, as in
  // `apply_liquify`.
  plan.params.boundary = p.boundary == "mirror" ? 2 : p.boundary == "wrap" ? 1 : 0;
  plan.params.bilinear = p.bilinear ? 1 : 0;
  return plan;
}

std::expected<std::vector<uint8_t>, std::string> apply_liquify(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const LiquifyParameters& p) {
  if (auto ok = runtime::check_frame_size("Liquify", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::vector<ResolvedLiquifyAnchor> anchors;
  for (const LiquifyAnchor& a : p.anchors) {
    if (auto r = resolve_liquify_anchor(a, p.radiusUnit, width, height)) anchors.push_back(*r);
  }
  if (anchors.empty() || width == 0 || height == 0) {
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  const LiquifyBoundary boundary = p.boundary == "wrap"     ? LiquifyBoundary::wrap
                                   : p.boundary == "mirror" ? LiquifyBoundary::mirror
                                                            : LiquifyBoundary::clamp;
  // Rows share only data they read, and each writes just its own `out`, so no row depends on
  // another.
  return runtime::run_cpu_rows(width, height, [&](uint32_t row, std::span<uint8_t> out) {
    liquify_kernel(row, out, anchors, width, height, boundary, p.bilinear, pixels);
  });
}

namespace {

// Anchor radii in pixels follow the render scale (effects/runtime/units.h); the pushes are
// fractions of the shorter side already.
void liquify_lengths_at_render_scale(LiquifyParameters& p, float render_scale) {
  for (LiquifyAnchor& a : p.anchors)
    runtime::scale_pixel_length(a.radius, p.radiusUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_liquify_arm(const CpuArmCall& call) {
  auto params = parse_liquify_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::liquify, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  // Must come before anchors are resolved, since resolving turns each radius into squared pixel
  // distances.
  liquify_lengths_at_render_scale(*params, request.render_scale);
  auto out = apply_liquify(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

ResidentResult run_liquify_resident_arm(const ResidentArmCall& call) {
  auto params = parse_liquify_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::liquify, std::move(params.error())));
  }
  liquify_lengths_at_render_scale(*params, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  // Without a layer buffer, a GPU context or any pixels, the arm reports that it cannot run here
  // instead of failing.
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context) return ResidentOutcome::not_resident();
  const auto plan = liquify_resident_params(*params, w, h);
  // Tested before the pipeline is requested, so an effect that moves nothing returns the input
  // frame without needing one.
  if (!plan) return ResidentOutcome::unchanged(input);
  auto pipeline = gpu::shared_liquify_pipeline();
  // A missing pipeline is reported as not resident and its error text is dropped, whereas bad
  // parameters above are a real error.
  if (!pipeline) return ResidentOutcome::not_resident();
  return record_warp_resident(call, w, h, [&](auto encoder) {
    return gpu::encode_liquify(**pipeline, *call.gpu.context, encoder, plan->params, plan->anchors, *buffer);
  });
}

}  // namespace quorvane::effects
