/*
 * Finds edges in the luminance and paints them as lines, on the CPU or with GPU passes.
 * apply_wireframe runs the stages in a fixed order: edge magnitude, coverage from the threshold,
 * widening, then mixing line colour with background. The resident arm packs the same threshold,
 * band, radius and background choice into a block for encode_wireframe, so a change to one route's
 * rules has to be made in the other as well. Both arms scale a pixel thickness before it is
 * rounded and limited.
 */
#include "effects/wireframe/wireframe.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

// out[y][x] = the maximum of in over a run of 2r + 1 along one axis, indices clamped.
std::vector<float> run_maximum(const std::vector<float>& in, uint32_t w, uint32_t h, uint32_t r,
                               bool along_x) {
  // Each row block reads the shared input and writes its own rows of a separate output, so the
  // blocks can run in parallel. Writing in place would let a pixel see maxima that were already
  // widened.
  std::vector<float> out(in.size());
  rt::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (size_t x = 0; x < w; ++x) {
        // Zero is a valid start because the coverages passed in lie in 0..1.
        float best = 0.0f;
        for (int64_t k = -static_cast<int64_t>(r); k <= static_cast<int64_t>(r); ++k) {
          // x + k is computed unsigned and wraps for a negative sum, and the conversion to int64_t
          // brings the negative value back before the clamp: x 0 with k -1 gives -1, then 0. The
          // upper bound needs a width and height of at least 1, which apply_wireframe ensures.
          const int64_t xx = along_x ? std::clamp<int64_t>(x + k, 0, w - 1) : x;
          const int64_t yy = along_x ? y : std::clamp<int64_t>(y + k, 0, h - 1);
          best = std::max(best, in[yy * w + xx]);
        }
        out[y * w + x] = best;
      }
    }
  });
  return out;
}

}  // namespace

uint32_t wireframe_thickness(const WireframeParameters& p, uint32_t width, uint32_t height) {
  const float t = rt::resolve_percent_length(p.thickness, p.thicknessUnit, width, height);
  // The lower limit keeps a line visible: a resolved thickness of 0.3 rounds to 0 and becomes 1.
  return static_cast<uint32_t>(std::clamp(std::round(t), 1.0f, 16.0f));
}

namespace {
int wireframe_background(const WireframeParameters& p) {
  // The texts are matched exactly, so "Source" with a capital counts as a solid background.
  return p.background == "source" ? 0 : p.background == "transparent" ? 2 : 1;
}
}  // namespace

gpu::WireframeParams resolve_wireframe_params(const WireframeParameters& p, uint32_t width,
                                              uint32_t height) {
  gpu::WireframeParams b;
  b.width = width;
  b.height = height;
  b.radius = wireframe_thickness(p, width, height) / 2;
  b.background = static_cast<uint32_t>(wireframe_background(p));
  // The setting is a fraction of the magnitude scale, so 0.15 becomes about 216.4. apply_wireframe
  // derives its threshold in the same way.
  b.threshold = rt::clamp01(p.threshold) * kWireframeMaxEdge;
  b.antialias_band = p.antialias ? kWireframeBand : 0.0f;
  for (int c = 0; c < 4; ++c) {
    b.bg_color[c] = static_cast<float>(p.bgColor[c]);
    b.line_color[c] = static_cast<float>(p.lineColor[c]);
  }
  return b;
}

// Expects at least w * h * 4 bytes and does not check this itself; apply_wireframe does so first.
// The luma pass must finish before the second pass starts, since a row there also reads the rows
// above and below it.
std::vector<float> wireframe_edges(std::span<const uint8_t> pixels, uint32_t w, uint32_t h) {
  std::vector<float> luma(size_t{w} * h);
  rt::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * w; i < y1 * w; ++i) {
      // The weights add up to 1, so luma keeps the 0..255 range on which the magnitude scale is
      // based.
      luma[i] = 0.299f * pixels[i * 4] + 0.587f * pixels[i * 4 + 1] + 0.114f * pixels[i * 4 + 2];
    }
  });
  std::vector<float> edges(luma.size());
  rt::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      // Repeating the border pixel avoids a false line around the frame: a flat image gives 0
      // there too.
      const size_t up = y == 0 ? 0 : y - 1, down = std::min<size_t>(y + 1, h - 1);
      for (size_t x = 0; x < w; ++x) {
        const size_t left = x == 0 ? 0 : x - 1, right = std::min<size_t>(x + 1, w - 1);
        const auto L = [&](size_t yy, size_t xx) { return luma[yy * w + xx]; };
        // The weights 1, 2, 1 add up to 4, so a vertical step from black to white gives gx of
        // about 4 * 255 = 1020 and gy of 0.
        const float gx = (L(up, right) + 2 * L(y, right) + L(down, right)) -
                         (L(up, left) + 2 * L(y, left) + L(down, left));
        const float gy = (L(down, left) + 2 * L(down, x) + L(down, right)) -
                         (L(up, left) + 2 * L(up, x) + L(up, right));
        edges[y * w + x] = std::sqrt(gx * gx + gy * gy);
      }
    }
  });
  return edges;
}

std::expected<std::vector<uint8_t>, std::string> apply_wireframe(std::span<const uint8_t> pixels,
                                                                 uint32_t w, uint32_t h,
                                                                 const WireframeParameters& p) {
  if (auto ok = rt::check_frame_size("Wireframe", pixels.size(), w, h); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (w == 0 || h == 0) return std::vector<uint8_t>{};
  const std::vector<float> edges = wireframe_edges(pixels, w, h);
  const float t = rt::clamp01(p.threshold) * kWireframeMaxEdge;
  const float a = p.antialias ? kWireframeBand : 0.0f;
  const uint32_t thickness = wireframe_thickness(p, w, h);
  QV_TRACE("trossenik::wireframe", "resolved wireframe thickness in px", {"thickness", thickness});
  std::vector<float> cover(edges.size());
  // The ramp runs from t - a to t + a, but does not start below zero. With threshold 0.05, t is
  // about 72.1 and the band 216.4, so it runs from 0 to 288.5 and a magnitude of 144.25 gets a
  // coverage of 0.5.
  const float lo = std::max(t - a, 0.0f);
  rt::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * w; i < y1 * w; ++i) {
      const float s = edges[i];
      if (a > 0.0f) {
        // Testing lo first gives flat areas no coverage, even at threshold 0. The divisor is
        // positive because a is.
        cover[i] = s <= lo ? 0.0f : s >= t + a ? 1.0f : (s - lo) / (t + a - lo);
      } else {
        // Without the band the threshold itself counts as an edge, so a threshold of 0 covers all
        // pixels.
        cover[i] = s >= t ? 1.0f : 0.0f;
      }
    }
  });
  if (thickness > 1) {
    const uint32_t r = thickness / 2;
    // A row maximum followed by a column maximum equals the maximum over the whole square, at far
    // fewer reads: radius 8 takes 17 + 17 per pixel instead of 289. A thickness of 5 gives radius
    // 2, a run of five pixels.
    cover = run_maximum(run_maximum(cover, w, h, r, true), w, h, r, false);
  }
  const int background = wireframe_background(p);
  return rt::run_cpu_rows(w, h, [&](uint32_t y, std::span<uint8_t> row) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = size_t{y} * w + x;
      // Coverage is rounded to one of 256 levels before mixing: 0.5 becomes 128 / 255, about
      // 0.502.
      const float m = std::round(rt::clamp01(cover[i]) * 255.0f);
      const float u = std::min(m / 255.0f, 1.0f);
      for (int c = 0; c < 4; ++c) {
        const float back = background == 0   ? static_cast<float>(pixels[i * 4 + c])
                           : background == 2 ? 0.0f
                                             : static_cast<float>(p.bgColor[c]);
        // Alpha is mixed like the colour channels, so the line colour's own alpha reaches the
        // output where coverage is full.
        const float v = static_cast<float>(p.lineColor[c]) * u + back * (1.0f - u);
        row[x * 4 + c] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
    }
  });
}

namespace {

// A line thickness in pixels follows the render scale (effects/runtime/units.h).
void wireframe_lengths_at_render_scale(WireframeParameters& p, float render_scale) {
  rt::scale_pixel_length(p.thickness, p.thicknessUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_wireframe_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_wireframe_parameters, call.parameters,
                                       ParameterError::wireframe);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  // Done before wireframe_thickness applies its limits, so a thickness scaled below one pixel
  // still draws a one-pixel line.
  wireframe_lengths_at_render_scale(*record, r.render_scale);
  auto out = apply_wireframe(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the GPU passes on the resident input (declining as the one-pass arms do,
// or without the program, so that the CPU-visible path draws the lines).
ResidentResult run_wireframe_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_wireframe_parameters, call.parameters,
                                       ParameterError::wireframe);
  if (!record) return std::unexpected(std::move(record.error()));
  wireframe_lengths_at_render_scale(*record, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  auto pipelines = gpu::shared_wireframe_pipelines();
  // A failed pipeline build declines instead of returning an error, since the CPU route can draw
  // the same lines.
  if (!pipelines) return ResidentOutcome::not_resident();
  const gpu::WireframeParams block = resolve_wireframe_params(*record, in->width, in->height);
  return one_pass_frame(gpu::encode_wireframe(**pipelines, *in->context, block, *in->buffer),
                        *in);
}

}  // namespace quorvane::effects
