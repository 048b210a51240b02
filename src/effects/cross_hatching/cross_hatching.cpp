/*
 * Draws hatch lines over a frame wherever it is dark enough, on the GPU or, if that fails, on the
 * CPU. Both arms parse the record, scale its pixel lengths to the render scale and turn it into
 * one numeric block with `resolve_cross_hatching_params`. The byte arm uploads the frame and falls
 * back to `cross_hatching_cpu` with the same block; the resident arm encodes the pass on a buffer
 * already on the GPU and declines when it has none. Lengths have to be scaled before the block is
 * resolved, and just once per record.
 */
#include "effects/cross_hatching/cross_hatching.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/hex_color.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/press/press_program.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

std::array<float, 4> opaque(std::string_view hex) {
  auto c = base::parse_hex_color_rgba(hex);
  c[3] = 1.0f;
  return c;
}

// Set by the first dispatch in the process, so just one call logs at info level even when renders
// run in parallel.
std::atomic<bool> g_dispatched{false};

}  // namespace

gpu::CrossHatchingParams resolve_cross_hatching_params(const CrossHatchingParameters& p,
                                                       uint32_t width, uint32_t height) {
  gpu::CrossHatchingParams b;
  b.width = width;
  b.height = height;
  b.layer_count = std::clamp<uint32_t>(p.layerCount, 1, 4);
  b.background_mode = p.background == "blackPaper" ? 1 : p.background == "transparent" ? 2 : 0;
  // Lengths too large for the pass's sums to stay finite (an infinite spacing or thickness
  // makes 0 x inf) are held at kLongestLine, where a spacing leaves one line through the
  // centre and a thickness covers the frame, as any longer one would.
  constexpr float kLongestLine = 1e37f;
  // At the defaults a 1920 x 1080 frame gets 0.4% of 1080 = 4.32 px spacing and 1.62 px thickness;
  // the floors act on small frames, where 0.4% of 200 = 0.8 px becomes 1.
  b.line_spacing = std::min(
      std::max(rt::resolve_percent_length(p.lineSpacing, p.lineSpacingUnit, width, height), 1.0f),
      kLongestLine);
  b.line_thickness = std::min(
      std::max(rt::resolve_percent_length(p.lineThickness, p.lineThicknessUnit, width, height),
               0.25f),
      kLongestLine);
  b.threshold = rt::clamp01(p.threshold);
  b.jitter = 0.0f;
  if (p.style == "diagonal") {
    // 45, 90, 135 and 0 degrees: the classic set with layers 2 and 3 exchanged, which matters
    // because later layers need darker pixels.
    b.angles_rad = {0.7853982f, 1.5707964f, 2.3561945f, 0.0f};
  } else if (p.style == "etching") {
    // 43, 117, 22 and 68 degrees; this style alone moves its lines, by up to 1.5 px either way.
    b.angles_rad = {0.75049156f, 2.0420351f, 0.38397244f, 1.1868238f};
    b.jitter = 1.5f;
  } else if (p.style == "custom") {
    for (size_t i = 0; i < 4; ++i) {
      // An infinite angle has no direction: 0.
      const float degrees = p.customAngles[i];
      b.angles_rad[i] = std::isfinite(degrees) ? rt::deg_to_rad(degrees) : 0.0f;
    }
  } else {
    b.angles_rad = {0.7853982f, 2.3561945f, 1.5707964f, 0.0f};
  }
  // `cross_hatching_cpu` tests for 1 alone, so 2 draws there as 0 does.
  b.color_mode = p.printColorMode == "duotone" ? 1 : p.printColorMode == "cmyk" ? 2 : 0;
  b.ink = opaque(p.printInkColor);
  b.paper = opaque(p.printPaperColor);
  b.hatch_ink_density = rt::clamp_range(p.hatchInkDensity, 0.0f, 1.25f);
  b.hatch_overprint = rt::clamp01(p.hatchOverprint);
  b.hatch_line_roughness = rt::clamp01(p.hatchLineRoughness);
  b.hatch_edge_boost = rt::clamp01(p.hatchEdgeBoost);
  return b;
}

namespace {

// The pass's integer hash of a cell and a layer, 0..1.
float hatch_hash(float a, float b, uint32_t layer) {
  // Going through int32_t keeps negative cells, which lie on the far side of the centre, well
  // defined and distinct.
  uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(a)) * 0x9E3779B9u ^
               static_cast<uint32_t>(static_cast<int32_t>(b)) * 0x85EBCA6Bu ^
               (layer + 1u) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  // The top 24 bits fit a float exactly, so the result stays below 1.
  return static_cast<float>(h >> 8) / 16777216.0f;
}

float smooth_unit(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

std::vector<uint8_t> cross_hatching_cpu(std::span<const uint8_t> pixels,
                                        const gpu::CrossHatchingParams& b) {
  const uint32_t w = b.width, h = b.height;
  // Coordinates off the frame take the nearest border pixel, so the neighbour reads at the edges
  // stay inside `pixels`.
  const auto source = [&](int64_t x, int64_t y, int c) {
    const int64_t cx = std::clamp<int64_t>(x, 0, int64_t{w} - 1);
    const int64_t cy = std::clamp<int64_t>(y, 0, int64_t{h} - 1);
    return pixels[(size_t(cy) * w + size_t(cx)) * 4 + c] / 255.0f;
  };
  const auto luma = [&](int64_t x, int64_t y) {
    return 0.2126f * source(x, y, 0) + 0.7152f * source(x, y, 1) + 0.0722f * source(x, y, 2);
  };
  // Repeats limits of the resolver, so that a block from elsewhere can't bring in a zero spacing,
  // which is divided by below.
  const float half_width = std::max(b.line_thickness * 0.5f, 0.25f);
  const float spacing = std::max(b.line_spacing, 1.0f);
  const uint32_t n = std::clamp(b.layer_count, 1u, 4u);
  const float overprint = std::clamp(b.hatch_overprint, 0.0f, 1.0f);
  return rt::run_cpu_rows(w, h, [&](uint32_t y, std::span<uint8_t> row) {
    for (uint32_t x = 0; x < w; ++x) {
      const float src[4] = {source(x, y, 0), source(x, y, 1), source(x, y, 2), source(x, y, 3)};
      const float l = 0.2126f * src[0] + 0.7152f * src[1] + 0.0722f * src[2];
      const float dx = std::abs(luma(int64_t{x} + 1, y) - luma(int64_t{x} - 1, y));
      const float dy = std::abs(luma(x, int64_t{y} + 1) - luma(x, int64_t{y} - 1));
      // Contrast between the neighbours on each side, counting from 0.02 and full at 0.22, darkens
      // outlines so that they gain hatching.
      const float edge = smooth_unit(0.02f, 0.22f, std::sqrt(dx * dx + dy * dy));
      const float darkness = std::clamp(1.0f - l + edge * b.hatch_edge_boost, 0.0f, 1.0f);
      const float px = float(x) - float(w) / 2.0f, py = float(y) - float(h) / 2.0f;
      float union_cover = 0.0f, stack = 0.0f;
      for (uint32_t i = 0; i < n; ++i) {
        // With 3 layers and threshold 0.5 the layers start at darkness 0.25, 0.5 and 0.75; at 0.7
        // they start at 0.05, 0.3 and 0.55, so a higher threshold hatches more.
        const float start =
            std::clamp(float(i + 1) / float(n + 1) - (b.threshold - 0.5f), 0.0f, 1.0f);
        if (darkness < start) continue;
        const float a = b.angles_rad[i];
        // Distance from the frame's centre across the lines, then along them; `k` is the nearest
        // line, picked before any jitter.
        const float perp = -px * std::sin(a) + py * std::cos(a);
        const float para = px * std::cos(a) + py * std::sin(a);
        const float k = std::nearbyint(perp / spacing);
        // Each 8 px stretch of a line shares one offset, between -jitter and +jitter.
        const float segment = std::floor(para / 8.0f);
        const float offset =
            b.jitter > 0.0f ? b.jitter * (hatch_hash(k, segment, i) - 0.5f) * 2.0f : 0.0f;
        const float d = std::abs(perp - (k * spacing + offset));
        // Roughness widens or thins the line per 6 px stretch and half-pixel band of distance; `i
        // + 4` keeps these hashes apart from the jitter's layers 0..3.
        const float r =
            (hatch_hash(std::floor(para / 6.0f), std::floor(d * 2.0f), i + 4) - 0.5f) *
            b.hatch_line_roughness * std::max(b.line_thickness, 1.0f);
        // A one-pixel ramp: with a half width of 0.81 and no roughness, cover is full up to 0.31
        // px from the line and gone at 1.31.
        const float c = std::clamp(half_width + 0.5f + r - d, 0.0f, 1.0f);
        union_cover = std::max(union_cover, c);
        stack = 1.0f - (1.0f - stack) * (1.0f - c);
      }
      // Where two layers each cover 0.5, the union is 0.5 and the stack 0.75; overprint 0.35 mixes
      // them to 0.5875 and density 0.92 gives 0.5405. Density may reach 1.25, hence the clamp.
      const float coverage = std::clamp(
          (union_cover * (1.0f - overprint) + stack * overprint) * b.hatch_ink_density, 0.0f, 1.0f);
      float ink[4] = {0, 0, 0, 1};
      float back[4] = {1, 1, 1, 1};
      // Duotone takes its paper colour even for `blackPaper`; background mode 2 keeps the source
      // with its alpha, while ink is opaque, so lines show over transparent pixels.
      if (b.color_mode == 1) {
        for (int c = 0; c < 3; ++c) ink[c] = b.ink[c];
        for (int c = 0; c < 4; ++c) back[c] = b.background_mode == 2 ? src[c] : c < 3 ? b.paper[c] : 1;
      } else if (b.background_mode == 1) {
        for (int c = 0; c < 3; ++c) {
          back[c] = 0;
          ink[c] = 1;
        }
      } else if (b.background_mode != 0) {
        for (int c = 0; c < 4; ++c) back[c] = src[c];
      }
      for (int c = 0; c < 4; ++c) {
        const float v = std::clamp(back[c] * (1.0f - coverage) + ink[c] * coverage, 0.0f, 1.0f);
        row[x * 4 + c] = static_cast<uint8_t>(v * 255.0f);
      }
    }
  });
}

std::expected<std::vector<uint8_t>, std::string> apply_cross_hatching(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CrossHatchingParameters& p) {
  const gpu::CrossHatchingParams block = resolve_cross_hatching_params(p, width, height);
  QV_TRACE("trossenik::cross_hatching", "resolved cross-hatching spatial units",
           {"line_spacing_px", block.line_spacing}, {"line_thickness_px", block.line_thickness});
  if (!g_dispatched.exchange(true)) {
    QV_INFO("quorvane::effects::cross_hatching", "cross-hatching effect dispatched on GPU",
            {"width", width}, {"height", height});
  } else {
    QV_DEBUG("quorvane::effects::cross_hatching", "cross-hatching dispatch", {"width", width},
             {"height", height});
  }
  // Tested before the length, so an empty frame succeeds whatever `pixels` holds.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  // `cross_hatching_cpu` indexes `pixels` unchecked and relies on this.
  if (pixels.size() != rt::frame_length(width, height)) {
    return std::unexpected(rt::size_mismatch_input("cross_hatching", pixels.size(), width, height));
  }
  auto gpu_out = gpu::run_press_pass("cross_hatching", pixels, width, height,
                             rt::current_render_is_export(),
                             [&](const gpu::GpuContext& ctx, const gpu::LayerBuffer& in)
                                 -> std::expected<gpu::LayerBuffer, std::string> {
                               auto core = gpu::shared_core_pipelines();
                               if (!core) return std::unexpected(core.error());
                               return gpu::encode_cross_hatching_pass((*core)->cross_hatching,
                                                                      ctx, block, in);
                             });
  if (gpu_out) return gpu_out;
  return cross_hatching_cpu(pixels, block);
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h): the line spacing and thickness.
void cross_hatching_lengths_at_render_scale(CrossHatchingParameters& p, float render_scale) {
  rt::scale_pixel_length(p.lineSpacing, p.lineSpacingUnit, render_scale);
  rt::scale_pixel_length(p.lineThickness, p.lineThicknessUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_cross_hatching_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_cross_hatching_parameters, call.parameters,
                                       ParameterError::cross_hatching);
  if (!record) return std::unexpected(std::move(record.error()));
  cross_hatching_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = apply_cross_hatching(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}


// The resident arm: the pass on the resident input with an encoder of its own (declining as
// one_pass_input says).
ResidentResult run_cross_hatching_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_cross_hatching_parameters, call.parameters,
                                       ParameterError::cross_hatching);
  // A bad record is an error, while a missing resident input or pipeline below only declines.
  if (!record) return std::unexpected(std::move(record.error()));
  cross_hatching_lengths_at_render_scale(*record, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const uint32_t w = in->width, h = in->height;
  const gpu::LayerBuffer* buffer = in->buffer;
  const gpu::GpuContext& ctx = *in->context;
  auto core = gpu::shared_core_pipelines();
  if (!core) return ResidentOutcome::not_resident();
  // The block uses the resident input's size, not the request's, so percent lengths fit the buffer
  // drawn on.
  gpu::LayerBuffer out = gpu::encode_cross_hatching_pass(
      (*core)->cross_hatching, ctx, resolve_cross_hatching_params(*record, w, h), *buffer);
  return one_pass_frame(std::move(out), *in);
}

}  // namespace quorvane::effects
