#include "effects/airbrush/airbrush.h"

#include <algorithm>
#include <cmath>

#include "base/hex_color.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/mask/mask_pipeline.h"
#include "effects/runtime/convolution.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

constexpr int32_t kMaxRadius = 64;

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

uint32_t h01_bits(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B9u;
  h ^= y * 0x85EBCA6Bu;
  h ^= seed * 0xC2B2AE35u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

float h01(uint32_t x, uint32_t y, uint32_t seed) {
  return static_cast<float>(h01_bits(x, y, seed) >> 8) / 16777216.0f;
}

float cloud_noise(float px, float py, uint32_t seed) {
  const float fx = std::floor(px), fy = std::floor(py);
  const auto cx = static_cast<uint32_t>(static_cast<int64_t>(fx));
  const auto cy = static_cast<uint32_t>(static_cast<int64_t>(fy));
  const float tx = px - fx, ty = py - fy;
  const float bx = tx * tx * (3 - 2 * tx), by = ty * ty * (3 - 2 * ty);
  const uint32_t s = seed + 911u;
  const float a = h01(cx, cy, s), b = h01(cx + 1, cy, s);
  const float c = h01(cx, cy + 1, s), d = h01(cx + 1, cy + 1, s);
  const float top = a + (b - a) * bx, bottom = c + (d - c) * bx;
  return top + (bottom - top) * by;
}

float step_edge(float lo, float hi, float x) {
  if (std::abs(hi - lo) <= rt::kFloatEpsilon) return x >= hi ? 1.0f : 0.0f;
  const float t = clamp01((x - lo) / (hi - lo));
  return t * t * (3 - 2 * t);
}

uint8_t to_byte(float v) {
  return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// Separable Gaussian of radius r over a float field, edges clamped.
std::vector<float> blur_field(std::vector<float> field, uint32_t w, uint32_t h, int32_t r) {
  if (r < 1) return field;
  const std::vector<float> k = rt::gaussian_kernel_1d(r);
  std::vector<float> tmp(field.size());
  rt::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        float sum = 0;
        for (int32_t i = -r; i <= r; ++i) {
          const int64_t sx = std::clamp<int64_t>(int64_t{x} + i, 0, int64_t{w} - 1);
          sum += k[size_t(i + r)] * field[y * w + size_t(sx)];
        }
        tmp[y * w + x] = sum;
      }
    }
  });
  rt::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        float sum = 0;
        for (int32_t i = -r; i <= r; ++i) {
          const int64_t sy = std::clamp<int64_t>(int64_t(y) + i, 0, int64_t{h} - 1);
          sum += k[size_t(i + r)] * tmp[size_t(sy) * w + x];
        }
        field[y * w + x] = sum;
      }
    }
  });
  return field;
}

}  // namespace

int32_t airbrush_radius_px(const AirbrushParameters& p, uint32_t width, uint32_t height) {
  const float r = rt::resolve_percent_length(p.airbrushRadius, p.airbrushRadiusUnit, width, height);
  if (!(r > 0.0f)) return 0;
  return static_cast<int32_t>(std::min(std::round(r), float(kMaxRadius)));
}

AirbrushParams resolve_airbrush_params(const AirbrushParameters& p, uint32_t width,
                                       uint32_t height) {
  AirbrushParams a;
  a.width = width;
  a.height = height;
  a.seed = p.airbrushSeed;
  a.smoothness = clamp01(p.airbrushSmoothness);
  a.detail = clamp01(p.airbrushDetail);
  a.detail_mask_fade = clamp01(p.airbrushDetailMaskFade);
  a.detail_fidelity = clamp01(p.airbrushDetailFidelity);
  a.clarity = std::clamp(p.airbrushClarity, -1.0f, 1.0f);
  a.edge_highlights = clamp01(p.airbrushEdgeHighlights);
  a.glow = clamp01(p.airbrushGlow);
  a.glow_threshold = clamp01(p.airbrushGlowThreshold);
  a.glow_soft_knee = std::clamp(p.airbrushGlowSoftKnee, 0.0f, 0.5f);
  const float glow_radius =
      rt::resolve_percent_length(p.airbrushGlowRadius, p.airbrushGlowRadiusUnit, width, height);
  a.glow_radius_px = glow_radius > 0.0f ? std::min(glow_radius, float(kMaxRadius)) : 0.0f;
  a.glow_cloud_noise = clamp01(p.airbrushGlowCloudNoise);
  a.spray = clamp01(p.airbrushSpray);
  a.saturation = std::clamp(p.airbrushSaturation, 0.0f, 1.8f);
  a.mix_value = 1.0f;
  const auto tint = utils::parse_hex_color_rgba(p.airbrushGlowTint);
  a.glow_tint[0] = tint[0];
  a.glow_tint[1] = tint[1];
  a.glow_tint[2] = tint[2];
  a.glow_tint[3] = 1.0f;
  return a;
}

void airbrush_kernel(std::span<uint8_t> out, std::span<const uint8_t> source,
                     std::span<const uint8_t> softened, std::span<const uint8_t> edge,
                     std::span<const float> glow, const AirbrushParams& a) {
  const uint32_t w = a.width;
  const float knee = std::max(a.glow_soft_knee, 0.0001f);
  const float lo = a.glow_threshold - knee, hi = a.glow_threshold + knee;
  rt::parallel_row_blocks(a.height, 1, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t i = y * w + x;
        const uint8_t* s = &source[i * 4];
        const uint8_t* t = &softened[i * 4];
        const float e = edge[i] / 255.0f;
        const float preserve = clamp01(std::pow(e, 2.2f - 1.65f * a.detail_mask_fade) * a.detail *
                                       (0.25f + 0.75f * a.detail_fidelity));
        const float smooth_mix = clamp01(a.smoothness * (1 - 0.86f * preserve));
        const float highlight = step_edge(lo, hi, glow[i]) * a.glow;
        const float cloud =
            1 + (cloud_noise(x / 24.0f, float(y) / 24.0f, a.seed) - 0.5f) * a.glow_cloud_noise;
        const float spray = (h01(x, uint32_t(y), a.seed) - 0.5f) * a.spray * 34.0f *
                            (0.35f + 0.65f * (1 - e));
        float c[3];
        for (int k = 0; k < 3; ++k) {
          const float S = s[k], T = t[k];
          const float base = S + (T - S) * smooth_mix + (S - T) * a.clarity * 0.65f;
          const float lit = base + (255 - base) * e * a.edge_highlights * 0.18f +
                            a.glow_tint[k] * 255 * highlight * cloud * 0.32f;
          c[k] = lit + spray;
        }
        const float grey = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
        uint8_t* o = &out[i * 4];
        for (int k = 0; k < 3; ++k) {
          const float saturated = grey + (c[k] - grey) * a.saturation;
          o[k] = to_byte(s[k] + (saturated - s[k]) * a.mix_value);
        }
        o[3] = s[3];
      }
    }
  });
}

std::expected<std::vector<uint8_t>, std::string> apply_airbrush(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const AirbrushParameters& p) {
  if (auto ok = rt::check_frame_size("Airbrush", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  const AirbrushParams a = resolve_airbrush_params(p, width, height);
  const rt::Bytes softened = rt::convolve_rgba(pixels, width, height,
                                               airbrush_radius_px(p, width, height));
  auto luminance = mask_from_luminance(pixels, width, height);
  if (!luminance) return std::unexpected(std::move(luminance.error()));
  const MaskOp edge_ops[] = {MaskSobel{}, MaskBoxBlur{1, 1}};
  const MaskBuffer edge = run_mask_pipeline(*luminance, edge_ops);
  std::vector<float> glow(size_t{width} * height);
  for (size_t i = 0; i < glow.size(); ++i) {
    const uint8_t* s = &pixels[i * 4];
    const float luma = (0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2]) / 255.0f;
    glow[i] = luma * (s[3] / 255.0f);
  }
  glow = blur_field(std::move(glow), width, height,
                    static_cast<int32_t>(std::round(a.glow_radius_px)));
  std::vector<uint8_t> out(pixels.size(), 0);
  airbrush_kernel(out, pixels, softened, edge.bytes, glow, a);
  return out;
}

std::expected<CpuArmResult, std::string> run_airbrush_arm(const CpuArmCall& call) {
  using Reader = std::expected<AirbrushParameters, std::string> (*)(const json::Value&);
  auto record = read_effect_parameters(static_cast<Reader>(parse_airbrush_parameters),
                                       call.parameters, ParameterError::airbrush);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  auto out = apply_airbrush(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
