/*
 * Cuts a frame into jittered Voronoi cells and redraws each with its content shifted and turned,
 * optionally with a bevel and a gap band. Both arms parse the parameters, bring pixel lengths to
 * the render scale and pack everything into one per-pixel block. The CPU-byte arm sends that block
 * to the GPU through run_cell_kernel, the resident arm through run_block_program_resident.
 * shatter_cpu reads the same block and chains the tess helpers for each pixel: nearest cell,
 * hashed motion, sample, bevel, gap. The helpers keep no state, so a pixel depends only on the
 * input frame, the block and its position.
 */
#include "effects/shatter/shatter.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "effects/shatter/block_program_arm.h"
#include "gpu/glass/glass_cells_pass.h"

namespace quorvane::effects {

namespace {


// Coordinates outside the frame read the nearest edge pixel. Both sides must be at least 1, or the
// upper clamp bound falls below 0.
TessRgba tap(std::span<const uint8_t> px, uint32_t w, uint32_t h, int32_t x, int32_t y) {
  const size_t cx = static_cast<size_t>(std::clamp(x, 0, static_cast<int32_t>(w) - 1));
  const size_t cy = static_cast<size_t>(std::clamp(y, 0, static_cast<int32_t>(h) - 1));
  const uint8_t* p = &px[(cy * w + cx) * 4];
  return {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
}

}  // namespace

// The salt gives one cell several separate values from one seed. The hash 0..1 is spread over
// -scale..scale: 0.75 with scale 8 gives (0.75 - 0.5) x 2 x 8 = 4.
float tess_cell_signed(int32_t x, int32_t y, uint32_t seed, uint32_t salt, float scale) {
  return (tess_hash01(x, y, seed ^ salt) - 0.5f) * 2.0f * scale;
}

TessRgba tess_sample_bilinear(std::span<const uint8_t> px, uint32_t w, uint32_t h, float sx,
                              float sy) {
  const float x0 = std::floor(sx), y0 = std::floor(sy);
  const float tx = sx - x0, ty = sy - y0;
  const int32_t ix = static_cast<int32_t>(x0), iy = static_cast<int32_t>(y0);
  const TessRgba t[4] = {tap(px, w, h, ix, iy), tap(px, w, h, ix + 1, iy),
                         tap(px, w, h, ix, iy + 1), tap(px, w, h, ix + 1, iy + 1)};
  const float wt[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
  // With equal alphas the coverage weighting would cancel out, so plain weights give the same
  // colour without multiplying and dividing by alpha. Four zero alphas go on to the weighted path,
  // which returns transparent black.
  if (t[0].a == t[1].a && t[0].a == t[2].a && t[0].a == t[3].a && t[0].a > 0.0f) {
    TessRgba out{0, 0, 0, t[0].a};
    for (int i = 0; i < 4; ++i) {
      out.r += t[i].r * wt[i];
      out.g += t[i].g * wt[i];
      out.b += t[i].b * wt[i];
    }
    return out;
  }
  TessRgba out;
  for (int i = 0; i < 4; ++i) {
    // Weighting by alpha keeps the colour of transparent pixels out of the result. Halfway between
    // an opaque red and a clear green pixel the colour stays red and the alpha becomes 127.5.
    const float k = wt[i] * t[i].a;
    out.r += t[i].r * k;
    out.g += t[i].g * k;
    out.b += t[i].b * k;
    out.a += k;
  }
  if (out.a <= 1e-6f) return {};
  return {out.r / out.a, out.g / out.a, out.b / out.a, out.a};
}

// Colours count by their alpha share, so blending toward a colour of alpha 0 fades the pixel out
// without tinting it: alpha 255 at strength 0.5 gives 127.5 in the pixel's own colour.
TessRgba tess_blend(const TessRgba& p, const TessRgba& c, float strength) {
  const float t = std::clamp(strength, 0.0f, 1.0f);
  const float a = p.a * (1 - t) + c.a * t;
  if (a <= 1e-6f) return {};
  const float kp = p.a * (1 - t), kc = c.a * t;
  return {(p.r * kp + c.r * kc) / a, (p.g * kp + c.g * kc) / a, (p.b * kp + c.b * kc) / a, a};
}

namespace {

// Needs e1 above e0, since their difference is the divisor.
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

// Clamping comes before the cast because converting a float outside the byte range is undefined.
// Halves round up: 127.5 becomes 128.
uint8_t tess_byte(float v) {
  return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
}

// Cell indices can be negative at the frame's edge. The casts to unsigned make them wrap in a
// defined way, which signed multiplication would not.
uint32_t tess_hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^
               (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

// Size must be above 0. With jitter 0..1 each feature point stays within its own grid cell. For
// size 10 and jitter 0, px 25.5 falls in column 2 and is compared with points at x 15, 25 and 35.
// On equal distances the cell visited first wins.
VoronoiHit tess_voronoi_nearest(float px, float py, uint32_t seed, float jitter, float size) {
  const int32_t bx = static_cast<int32_t>(std::floor(px / size));
  const int32_t by = static_cast<int32_t>(std::floor(py / size));
  VoronoiHit hit;
  float d1 = 3.4e38f, d2 = 3.4e38f;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const int32_t cx = bx + dx, cy = by + dy;
      const float fx = (static_cast<float>(cx) + 0.5f +
                        (tess_hash01(cx, cy, seed ^ kSaltJitterX) - 0.5f) * jitter) *
                       size;
      const float fy = (static_cast<float>(cy) + 0.5f +
                        (tess_hash01(cx, cy, seed ^ kSaltJitterY) - 0.5f) * jitter) *
                       size;
      const float ex = px - fx, ey = py - fy;
      const float d = ex * ex + ey * ey;
      if (d < d1) {
        // The former nearest point becomes the second nearest before it is overwritten; in the
        // other order F1 and F2 would name the same cell.
        d2 = d1;
        hit.cell2_x = hit.cell_x;
        hit.cell2_y = hit.cell_y;
        d1 = d;
        hit.cell_x = cx;
        hit.cell_y = cy;
        hit.centre_x = fx;
        hit.centre_y = fy;
      } else if (d < d2) {
        d2 = d;
        hit.cell2_x = cx;
        hit.cell2_y = cy;
      }
    }
  }
  hit.f1 = std::sqrt(d1);
  hit.f2 = std::sqrt(d2);
  return hit;
}

runtime::PerPixelParams shatter_resident_params(const ShatterParameters& p, uint32_t width,
                                                uint32_t height) {
  auto b = runtime::make_per_pixel_params(kShatterKernel, width, height);
  const float m = static_cast<float>(std::min(width, height));
  b.params_a = {std::max(cell_length_px(p.cellSize, p.cellSizeUnit, m), 1.0f),
                std::clamp(p.jitter, 0.0f, 1.0f),
                runtime::held_length_px(cell_length_px(p.displacement, p.displacementUnit, m)),
                runtime::finite_deg_to_rad(p.rotationJitter)};
  b.params_b = {std::max(cell_length_px(p.gap, p.gapUnit, m), 0.0f),
                std::max(cell_length_px(p.bevelWidth, p.bevelWidthUnit, m), 0.0f),
                std::clamp(p.bevelStrength, 0.0f, 1.0f), runtime::seed_bits(p.seed)};
  const auto bytes = [](const std::array<uint8_t, 4>& c) {
    return runtime::Vec4f{float(c[0]), float(c[1]), float(c[2]), float(c[3])};
  };
  b.params_d = bytes(p.gapColor);
  b.params_e = bytes(p.bevelColor);
  return b;
}

std::vector<uint8_t> shatter_cpu(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                 const runtime::PerPixelParams& block) {
  const auto& a = block.params_a;
  const auto& b = block.params_b;
  // The seed travels as raw bits in a float slot; a numeric conversion would lose low digits above
  // 16777216.
  const uint32_t seed = std::bit_cast<uint32_t>(b.w);
  const TessRgba gap_colour{block.params_d.x, block.params_d.y, block.params_d.z, block.params_d.w};
  const TessRgba bevel_colour{block.params_e.x, block.params_e.y, block.params_e.z,
                              block.params_e.w};
  return runtime::run_cpu_rows(width, height, [&](uint32_t y, std::span<uint8_t> row) {
    for (uint32_t x = 0; x < width; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      // The cell is looked up at the output pixel, so cell outlines stay where they are and only
      // the image inside them moves.
      const VoronoiHit v = tess_voronoi_nearest(px, py, seed, a.y, a.x);
      const float theta = tess_cell_signed(v.cell_x, v.cell_y, seed, kSaltRotation, a.w);
      // These salts also place the feature point, so with jitter and a positive displacement, a
      // cell whose point lies right of its grid centre also shifts right.
      const float ox = tess_cell_signed(v.cell_x, v.cell_y, seed, kSaltJitterX, a.z);
      const float oy = tess_cell_signed(v.cell_x, v.cell_y, seed, kSaltJitterY, a.z);
      // Works backwards from output to source: the offset is subtracted, then the turn is undone
      // about the feature point. With no turn and ox = 5, a pixel shows what lay 5 px to its left.
      const float lx = px - v.centre_x - ox, ly = py - v.centre_y - oy;
      const float c = std::cos(theta), s = std::sin(theta);
      const float sx = c * lx + s * ly + v.centre_x, sy = -s * lx + c * ly + v.centre_y;
      // Cell geometry uses pixel centres and the sampler uses pixel indices, hence the half pixel
      // taken off.
      TessRgba out = tess_sample_bilinear(pixels, width, height, sx - 0.5f, sy - 0.5f);
      // Zero on the boundary between the two nearest cells and growing inward; f1 = 4 and f2 = 10
      // give 3.
      const float edge = (v.f2 - v.f1) / 2.0f;
      // The bevel is full up to the gap's rim and fades out over its width. Gap 2, width 4 and
      // edge 3 give (4 + 2 - 3) / 4 = 0.75, times the strength.
      if (b.y > 0.0f && b.z > 0.0f && edge < b.y + b.x) {
        out = tess_blend(out, bevel_colour, std::clamp((b.y + b.x - edge) / b.y, 0.0f, 1.0f) * b.z);
      }
      // Drawn after the bevel so that the gap covers it. For gap 2 the band is solid up to edge
      // 1.5 and gone at 2.5. Without the test, a gap of 0 would still draw a thin line on the
      // boundaries.
      if (b.x > 0.0f) {
        out = tess_blend(out, gap_colour,
                         1.0f - smoothstep(std::max(b.x - 0.5f, 0.0f), b.x + 0.5f, edge));
      }
      uint8_t* o = row.data() + size_t{x} * 4;
      o[0] = tess_byte(out.r);
      o[1] = tess_byte(out.g);
      o[2] = tess_byte(out.b);
      o[3] = tess_byte(out.a);
    }
  });
}

std::expected<std::vector<uint8_t>, std::string> run_cell_kernel(
    std::string_view label, runtime::GpuFailurePolicy policy, const runtime::PerPixelParams& block,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  // Checked before the empty-frame return, so a failed size check is reported even when a side is
  // 0.
  if (auto ok = runtime::check_frame_size(label, pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  static_assert(sizeof(gpu::PerPixelParams) == sizeof(runtime::PerPixelParams));
  // The block is copied byte for byte, so both structs must keep the same field order; the size
  // assertion alone does not prove that.
  const auto gpu_block = std::bit_cast<gpu::PerPixelParams>(block);
  auto out = gpu::run_glass_cells_kernel(gpu_block, pixels);
  if (out) return out;
  // The policy only picks the wording. A GPU failure is returned as an error, with no fallback to
  // shatter_cpu.
  return std::unexpected(policy == runtime::GpuFailurePolicy::requires_gpu
                             ? runtime::requires_gpu_message(label, out.error())
                             : runtime::gpu_dispatch_failed_message(label, out.error()));
}

std::expected<std::vector<uint8_t>, std::string> run_shatter(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const ShatterParameters& p) {
  return run_cell_kernel("Shatter", runtime::GpuFailurePolicy::dispatch,
                         shatter_resident_params(p, width, height), pixels, width, height);
}

namespace {
// The record for a render at `render_scale`: lengths in pixels shrink with a reduced render.
void shatter_follow_render_scale(ShatterParameters& p, float render_scale) {
  // Percent lengths follow the smaller frame by themselves. A new length field needs its own line
  // here.
  runtime::scale_pixel_length(p.cellSize, p.cellSizeUnit, render_scale);
  runtime::scale_pixel_length(p.displacement, p.displacementUnit, render_scale);
  runtime::scale_pixel_length(p.gap, p.gapUnit, render_scale);
  runtime::scale_pixel_length(p.bevelWidth, p.bevelWidthUnit, render_scale);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_shatter_arm(const CpuArmCall& call) {
  auto record =
      read_effect_parameters(parse_shatter_parameters, call.parameters, ParameterError::shatter);
  if (!record) return std::unexpected(std::move(record.error()));
  // Must come before the block is built, because that step resolves units and keeps only pixel
  // values.
  shatter_follow_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_shatter(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the kernel's pass on the GPU-resident input (declining as the one-pass
// arms do).
ResidentResult run_shatter_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_shatter_parameters, call.parameters,
                                       ParameterError::shatter);
  if (!record) return std::unexpected(std::move(record.error()));
  shatter_follow_render_scale(*record, call.request.render_scale);
  // The constant false means no block is reported as leaving the image unchanged; even without
  // motion, a gap or bevel can alter it.
  return run_block_program_resident(
      call, "glass_cells",
      [&](uint32_t w, uint32_t h) { return shatter_resident_params(*record, w, h); },
      [](const runtime::PerPixelParams&) { return false; });
}

}  // namespace quorvane::effects
