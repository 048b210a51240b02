/*
 * Warps a frame through polar coordinates, going from each output pixel back to a source position.
 * `resolve_tiny_planet` turns the stored parameters into pixel and radian values once per frame,
 * and both the CPU kernel and the GPU block are built from that one result. In the kernel a source
 * position passes through `polar_edge` first and then `sample_bilinear_clamped`, which tolerates
 * positions slightly outside the frame. `apply_tiny_planet` tries the GPU and falls back to the
 * CPU rows, while the resident arm hands the same block to the shared warp runner.
 */
#include "effects/tiny_planet/tiny_planet.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "effects/distortion/warp_resident.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::effects {

namespace {
constexpr float kTwoPi = 6.2831855f;
}

bool polar_edge(float& sx, float& sy, float w, float h, PolarEdge edge) {
  auto wrap = [](float v, float n) {
    // `fmod` keeps the sign of its first argument, so a negative remainder is shifted up by one
    // period: with n = 100, v = -30 gives -30 and then 70.
    float r = std::fmod(v, n);
    return r < 0 ? r + std::fabs(n) : r;
  };
  auto mirror = [](float v, float n) {
    if (n <= 0) return 0.0f;
    float q = std::fmod(v, 2 * n);
    if (q < 0) q += std::fabs(2 * n);
    // The period is twice the side, and the second half runs backwards. With n = 100, v = 130
    // reads 69 and v = -30 becomes q = 170, which reads 29. A q just under 200 gives a value
    // between -1 and 0, which the sampler's tap clamp brings back to column 0.
    return q < n ? q : 2 * n - q - 1;
  };
  switch (edge) {
    case PolarEdge::clamp:
      sx = std::clamp(sx, 0.0f, w - 1);
      sy = std::clamp(sy, 0.0f, h - 1);
      return true;
    case PolarEdge::wrap:
      sx = wrap(sx, w), sy = wrap(sy, h);
      return true;
    case PolarEdge::mirror:
      sx = mirror(sx, w), sy = mirror(sy, h);
      return true;
    case PolarEdge::transparent:
      break;
  }
  // The upper bound is exclusive. A position that is not a number fails these comparisons too, so
  // it leaves the pixel empty.
  return sx >= 0 && sx < w && sy >= 0 && sy < h;
}

void sample_bilinear_clamped(std::span<const uint8_t> source, uint32_t w, uint32_t h, float sx,
                             float sy, uint8_t* out) {
  float x0 = std::floor(sx), y0 = std::floor(sy);
  // The clamp rule passes a position that is not a number through unchanged. Here it becomes pixel
  // 0 with fraction 0, so the integer conversion below never sees it.
  if (std::isnan(x0)) x0 = 0;
  if (std::isnan(y0)) y0 = 0;
  const float fx = std::isnan(sx) ? 0 : sx - x0, fy = std::isnan(sy) ? 0 : sy - y0;
  const int64_t maxx = int64_t{w} - 1, maxy = int64_t{h} - 1;
  auto col = [&](float v) {
    // The float is limited before the cast, because converting an out-of-range float to an integer
    // is undefined. The second clamp then picks a real column, which needs a frame at least one
    // pixel wide.
    return std::clamp<int64_t>(static_cast<int64_t>(std::clamp(v, -1.0f, 4294967296.0f)), 0, maxx);
  };
  auto row = [&](float v) {
    return std::clamp<int64_t>(static_cast<int64_t>(std::clamp(v, -1.0f, 4294967296.0f)), 0, maxy);
  };
  // Whole positions lie exactly on a pixel: sx = 2.25 mixes 75% of column 2 with 25% of column 3.
  // At sx = 99.5 in a 100 pixel row the right tap would be column 100 and is held to 99, so both
  // taps agree.
  const int64_t xa = col(x0), xb = col(x0 + 1), ya = row(y0), yb = row(y0 + 1);
  const uint8_t* p00 = &source[(ya * w + xa) * 4];
  const uint8_t* p10 = &source[(ya * w + xb) * 4];
  const uint8_t* p01 = &source[(yb * w + xa) * 4];
  const uint8_t* p11 = &source[(yb * w + xb) * 4];
  for (int c = 0; c < 4; ++c) {
    const float top = p00[c] * (1 - fx) + p10[c] * fx;
    const float bottom = p01[c] * (1 - fx) + p11[c] * fx;
    out[c] = static_cast<uint8_t>(std::clamp(std::round(top * (1 - fy) + bottom * fy), 0.0f, 255.0f));
  }
}

ResolvedTinyPlanet resolve_tiny_planet(const TinyPlanetParameters& p, uint32_t width,
                                       uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Half the frame's diagonal, the distance from the middle to a corner: 500 for a 600x800 frame.
  const float D = std::sqrt(w * w + h * h) / 2;
  ResolvedTinyPlanet r;
  r.cx = w * std::clamp(p.centerX, 0.0f, 1.0f);
  r.cy = h * std::clamp(p.centerY, 0.0f, 1.0f);
  const std::string& m = p.mode;
  // An unknown mode name falls through to 0, the planet.
  r.mapping = m == "tube"                                    ? 1
              : (m == "polar_to_rect" || m == "polarToRect") ? 2
              : (m == "rect_to_polar" || m == "rectToPolar") ? 3
                                                             : 0;
  const float zoom = std::max(p.zoom, 0.001f);
  // An endless zoom (1e39 in a project) is held to the farthest radius, whose rings still
  // have a place: at infinity every ring position was not a number and the frame empty.
  r.outer_radius = runtime::held_length_px(r.mapping == 2 ? D / zoom : D * zoom);
  // Staying below 1 keeps 1 - inner_fraction above zero; the kernel divides by it.
  r.inner_fraction = std::clamp(p.innerRadius, 0.0f, 0.99f);
  // An endless rotation (1e39 in a project reads as infinity) has no direction and counts as
  // 0: its angle was not a number and emptied every pixel.
  r.rotation = runtime::finite_deg_to_rad(p.rotation);
  const std::string& e = p.edgeMode;
  r.edge = e == "clamp"    ? PolarEdge::clamp
           : e == "wrap"   ? PolarEdge::wrap
           : e == "mirror" ? PolarEdge::mirror
                           : PolarEdge::transparent;
  return r;
}

void tiny_planet_kernel(uint32_t y, std::span<uint8_t> out_row, std::span<const uint8_t> source,
                        uint32_t width, uint32_t height, const ResolvedTinyPlanet& r) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Output positions are taken at pixel centres, hence the half.
  const float py = static_cast<float>(y) + 0.5f;
  for (uint32_t x = 0; x < width; ++x) {
    const float px = static_cast<float>(x) + 0.5f;
    float sx, sy;
    if (r.mapping == 2) {
      const float theta = (px / w) * kTwoPi - r.rotation;
      // The radius runs from the hole's rim at the top of the output to the outer radius at the
      // bottom, and one full turn spans the width.
      const float rad = r.inner_fraction * r.outer_radius + (py / h) * r.outer_radius * (1 - r.inner_fraction);
      sx = r.cx + rad * std::cos(theta);
      sy = r.cy + rad * std::sin(theta);
    } else {
      const float dx = px - r.cx, dy = py - r.cy;
      const float rad = std::sqrt(dx * dx + dy * dy);
      const float theta = std::atan2(dy, dx) + r.rotation;
      // `atan2` gives -pi..pi and the rotation can add more turns, so the angle is reduced to a
      // fraction of one turn. An angle of -pi/2 gives -0.25 and then 0.75, three quarters along
      // the source's width.
      float u = std::fmod(theta / kTwoPi, 1.0f);
      if (u < 0) u += 1;
      // 0 at the hole's rim and 1 at the outer radius. With an outer radius of 500 and a hole of
      // 0.2, a pixel 300 from the centre gives (300 - 100) / 400 = 0.5. Pixels inside the hole go
      // negative and those beyond the disc exceed 1, which the edge rule then settles.
      float v = (rad - r.inner_fraction * r.outer_radius) / ((1 - r.inner_fraction) * r.outer_radius);
      // The tube turns the radius around, so the source's bottom row lies at the centre instead of
      // its top row.
      if (r.mapping == 1) v = 1 - v;
      sx = u * w;
      sy = v * h;
      // The tube's innermost circle (the centre itself when there is no hole) reads the far
      // edge of the source, y = h, which closes its last row: the middle pixel of an odd
      // frame shows that row instead of falling off the frame (empty, or the top row under wrap).
      if (r.mapping == 1 && sy == h) sy = h - 1;
    }
    uint8_t* out = &out_row[static_cast<size_t>(x) * 4];
    if (!polar_edge(sx, sy, w, h, r.edge)) {
      std::fill(out, out + 4, uint8_t{0});
      continue;
    }
    sample_bilinear_clamped(source, width, height, sx, sy, out);
  }
}

runtime::PerPixelParams tiny_planet_kernel_params(const ResolvedTinyPlanet& r, uint32_t width,
                                                  uint32_t height) {
  runtime::PerPixelParams p = runtime::make_per_pixel_params(17, width, height);
  // Mapping 3 takes the same branch as 0 in the CPU kernel, so the GPU program is given 0 for
  // both.
  const float gpu_mapping = r.mapping == 3 ? 0.0f : static_cast<float>(r.mapping);
  p.params_a = {r.cx, r.cy, gpu_mapping, static_cast<float>(r.edge)};
  p.params_b = {r.outer_radius, r.inner_fraction, r.rotation, 0};
  return p;
}

std::expected<std::vector<uint8_t>, std::string> apply_tiny_planet(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TinyPlanetParameters& p) {
  if (auto ok = runtime::check_frame_size("Tiny Planet", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // This must come after the size check and before resolving, since the sampler needs at least one
  // row and one column.
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const ResolvedTinyPlanet r = resolve_tiny_planet(p, width, height);
  const runtime::PerPixelParams block = tiny_planet_kernel_params(r, width, height);
  // A failure here is dropped without a report, and the CPU rows below produce the frame from the
  // same resolved values.
  if (auto gpu = gpu::run_warp_kernel(std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)), pixels, width, height)) {
    return std::move(*gpu);
  }
  return runtime::run_cpu_rows(width, height, [&](uint32_t row, std::span<uint8_t> out) {
    tiny_planet_kernel(row, out, pixels, width, height, r);
  });
}

std::expected<CpuArmResult, std::string> run_tiny_planet_arm(const CpuArmCall& call) {
  auto params = parse_tiny_planet_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::tiny_planet, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_tiny_planet(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

ResidentResult run_tiny_planet_resident_arm(const ResidentArmCall& call) {
  auto params = parse_tiny_planet_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::tiny_planet, std::move(params.error())));
  }
  // The size comes from the resident input, because the centre and radius are in its pixels.
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  return run_warp_block_resident(call, tiny_planet_kernel_params(resolve_tiny_planet(*params, w, h), w, h));
}

}  // namespace quorvane::effects
