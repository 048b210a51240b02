/*
 * Softens the hard edges that sorting leaves, and only as far as the sorted frame differs from the
 * input. finish_pixel_sort_output decides whether there is work, tries the GPU pass and otherwise
 * runs antialias_sorted_paths_cpu. That one computes a change mask for the whole frame, then runs
 * pixel_sort_kernel on each pixel with its eight neighbours. Results go to a separate buffer, so
 * the kernel reads neighbours that are not yet blended.
 */
#include "effects/pixel_sort/antialias.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/runtime/parallel.h"
#include "gpu/context/gpu_context.h"
#include "gpu/gpu_log.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pixel_sort/pixel_sort_gpu.h"

namespace quorvane::effects {

namespace rt = quorvane::effects::runtime;
namespace gpu = quorvane::gpu;

namespace {

constexpr float kEdgeThreshold = 0.025f;
// Even at full strength on the strongest edge a pixel keeps 28 percent of its own colour.
constexpr float kMaxEdgeBlend = 0.72f;

// Channels are floats on the byte scale, 0..255, not 0..1.
struct Rgba {
  float r, g, b, a;
  Rgba operator+(const Rgba& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  Rgba operator*(float k) const { return {r * k, g * k, b * k, a * k}; }
};

inline Rgba unpack(uint32_t c) {
  return {static_cast<float>(c & 0xFF), static_cast<float>((c >> 8) & 0xFF), static_cast<float>((c >> 16) & 0xFF),
          static_cast<float>(c >> 24)};
}
inline float luma(const Rgba& p) { return 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b; }
inline float contrast(const Rgba& a, const Rgba& b) { return std::fabs(luma(a) - luma(b)) / 255.0f; }
inline float smooth(float e0, float e1, float v) {
  const float u = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return u * u * (3.0f - 2.0f * u);
}
// Adding 0.5 rounds to nearest; 255.5 truncates to 255, so the result always fits one byte.
inline uint32_t to_byte(float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

float strength_of(float path_antialias) {
  const float s = path_antialias / 100.0f;
  // std::clamp would let NaN through, so it is turned into "off" first.
  if (std::isnan(s)) return 0.0f;
  return std::clamp(s, 0.0f, 1.0f);
}

}  // namespace

// Takes the larger of the brightness change and 0.7 of the mean channel change, so a hue shift of
// equal brightness still counts. Black to pure red gives max(0.2126, 0.7 * 0.333) = 0.233. Alpha
// is ignored.
float change_mask_weight(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t i) {
  const uint8_t* s = a.data() + i * 4;
  const uint8_t* t = b.data() + i * 4;
  const Rgba ps = {float(s[0]), float(s[1]), float(s[2]), 0.0f};
  const Rgba pt = {float(t[0]), float(t[1]), float(t[2]), 0.0f};
  const float luma_delta = std::fabs(luma(pt) - luma(ps)) / 255.0f;
  const float colour_delta =
      (std::fabs(pt.r - ps.r) + std::fabs(pt.g - ps.g) + std::fabs(pt.b - ps.b)) / 765.0f;
  return std::clamp(std::max(luma_delta, 0.7f * colour_delta), 0.0f, 1.0f);
}

// Coordinates outside the frame read the nearest border pixel, so border pixels also have eight
// neighbours. The 64-bit arithmetic holds any 32-bit width.
float sample_change_mask(std::span<const float> mask, uint32_t w, uint32_t h, int32_t x, int32_t y) {
  const int64_t cx = std::clamp<int64_t>(x, 0, std::max<int64_t>(int64_t(w) - 1, 0));
  const int64_t cy = std::clamp<int64_t>(y, 0, std::max<int64_t>(int64_t(h) - 1, 0));
  return mask[static_cast<size_t>(cy * w + cx)];
}

uint32_t sample_rgba_clamped(std::span<const uint8_t> f, uint32_t w, uint32_t h, int32_t x, int32_t y) {
  const int64_t cx = std::clamp<int64_t>(x, 0, std::max<int64_t>(int64_t(w) - 1, 0));
  const int64_t cy = std::clamp<int64_t>(y, 0, std::max<int64_t>(int64_t(h) - 1, 0));
  const uint8_t* p = f.data() + static_cast<size_t>(cy * w + cx) * 4;
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t pixel_sort_kernel(std::span<const float> mask, std::span<const uint8_t> sorted, uint32_t w,
                           uint32_t h, float strength, size_t i) {
  const auto x = static_cast<int32_t>(i % w), y = static_cast<int32_t>(i / w);
  const uint32_t q_packed = sample_rgba_clamped(sorted, w, h, x, y);
  if (strength <= 0.0f || w == 0 || h == 0) return q_packed;
  // Neighbour order: left, right, up, down, up-left, up-right, down-left, down-right.
  static constexpr std::array<std::array<int32_t, 2>, 8> off = {
      {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}}};
  std::array<float, 8> m;
  std::array<Rgba, 8> n;
  const float mc = sample_change_mask(mask, w, h, x, y);
  float sum = mc, mx = mc, mn = mc;
  for (size_t k = 0; k < 8; ++k) {
    m[k] = sample_change_mask(mask, w, h, x + off[k][0], y + off[k][1]);
    n[k] = unpack(sample_rgba_clamped(sorted, w, h, x + off[k][0], y + off[k][1]));
    sum += m[k];
    mx = std::max(mx, m[k]);
    mn = std::min(mn, m[k]);
  }
  const float mask_avg = sum / 9.0f;
  const float mask_span = std::clamp(mx - mn, 0.0f, 1.0f);
  // Opens from 0 at a change of 0.015 to 1 at 0.12. Using the average as well lets a pixel that
  // did not change react to changed neighbours.
  const float change_gate = smooth(0.015f, 0.12f, std::max(mc, mask_avg));
  const float edge_gate = std::clamp(std::max(change_gate, mask_span), 0.0f, 1.0f);
  const auto edge_of = [&](size_t a, size_t b) {
    // Mask differences count in full, colour contrast only as far as the gate is open: contrast
    // 0.4 with gate 0.5 gives 0.17. Edges in areas the sort left alone are therefore kept sharp.
    return std::max(std::fabs(m[a] - m[b]), contrast(n[a], n[b]) * 0.85f * edge_gate);
  };
  // Each pair holds opposite neighbours, so the indices depend on the order of `off`: 4 and 7 are
  // up-left and down-right, 5 and 6 up-right and down-left.
  const float h_edge = edge_of(0, 1), v_edge = edge_of(2, 3), d1_edge = edge_of(4, 7), d2_edge = edge_of(5, 6);
  const float edge = std::max({h_edge, v_edge, d1_edge, d2_edge});
  if (edge <= kEdgeThreshold && mask_span <= kEdgeThreshold) return q_packed;
  Rgba directional;
  // Averages the two neighbours that differ most, which blends across the edge. On a tie
  // horizontal wins, then vertical, then the first diagonal.
  if (h_edge >= v_edge && h_edge >= d1_edge && h_edge >= d2_edge) {
    directional = (n[0] + n[1]) * 0.5f;
  } else if (v_edge >= d1_edge && v_edge >= d2_edge) {
    directional = (n[2] + n[3]) * 0.5f;
  } else if (d1_edge >= d2_edge) {
    directional = (n[4] + n[7]) * 0.5f;
  } else {
    directional = (n[5] + n[6]) * 0.5f;
  }
  const Rgba q = unpack(q_packed);
  // The weights 4, four times 2 and four times 1 add up to 16, so a flat area keeps its colour.
  const Rgba local = (q * 4.0f + (n[0] + n[1] + n[2] + n[3]) * 2.0f + n[4] + n[5] + n[6] + n[7]) * (1.0f / 16.0f);
  const Rgba candidate = local * 0.45f + directional * 0.55f;
  // Starts at 0 on the threshold and reaches 1 at an edge of 1; 0.025 repeats kEdgeThreshold and
  // must follow it. An edge of 0.5 at full strength gives 0.487 * 0.72, a blend of about 0.35.
  const float edge_weight = std::clamp((edge - 0.025f) / 0.975f, 0.0f, 1.0f);
  const float blend = strength * edge_weight * kMaxEdgeBlend;
  const Rgba f = q * (1.0f - blend) + candidate * blend;
  // Only the colour is blended; alpha is taken from the sorted pixel bit for bit.
  return to_byte(f.r) | (to_byte(f.g) << 8) | (to_byte(f.b) << 16) | (q_packed & 0xFF000000u);
}

std::vector<uint8_t> antialias_sorted_paths_cpu(std::span<const uint8_t> source,
                                                std::span<const uint8_t> sorted, uint32_t w, uint32_t h,
                                                float path_antialias) {
  const float strength = strength_of(path_antialias);
  const size_t total = static_cast<size_t>(w) * h;
  // Starts as a copy, so the early return below hands back the sorted frame unchanged when
  // strength is 0 or the sizes do not match.
  std::vector<uint8_t> out(sorted.begin(), sorted.end());
  if (strength <= 0.0f || total == 0 || source.size() != total * 4 || sorted.size() != total * 4) return out;
  std::vector<float> mask(total);
  // The mask must be complete before the second pass, whose kernel reads neighbours beyond its own
  // range.
  rt::parallel_ranges(total, 65536, [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) mask[i] = change_mask_weight(source, sorted, i);
  });
  rt::parallel_ranges(total, 16384, [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
      const uint32_t c = pixel_sort_kernel(mask, sorted, w, h, strength, i);
      for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<uint8_t>(c >> (8 * k));
    }
  });
  return out;
}

std::vector<uint8_t> finish_pixel_sort_output(const PixelSortParameters& resolved,
                                              std::span<const uint8_t> input, std::vector<uint8_t> sorted) {
  // Negative sizes become 0 and return the frame untouched instead of turning into huge unsigned
  // values.
  const auto w = static_cast<uint32_t>(std::max(resolved.image_width, 0));
  const auto h = static_cast<uint32_t>(std::max(resolved.image_height, 0));
  if (w == 0 || h == 0 || input.size() != static_cast<size_t>(w) * h * 4) return sorted;
  const float strength = strength_of(resolved.pathAntialias);
  if (strength <= 0.0f) return sorted;
  if (sorted.size() == input.size() && gpu::gpu_context_available()) {
    if (auto context = gpu::shared_gpu_context()) {
      const gpu::LayerBuffer source_buf = gpu::upload_layer_buffer(**context, input);
      const gpu::LayerBuffer sorted_buf = gpu::upload_layer_buffer(**context, sorted);
      auto out = gpu::encode_pixel_sort_antialias(source_buf, sorted_buf, w, h, strength);
      if (out) {
        auto bytes = gpu::read_back_layer_buffer(**context, *out, gpu::frame_buffer_size(w, h), w, h);
        // A failed read-back falls through to the CPU path as a failed pass does, but without a
        // log entry.
        if (bytes) return std::move(*bytes);
      } else {
        gpu::gpu_log(gpu::GpuLogLevel::Warn, "quorvane::gpu", "GPU pixel-sort path AA failed; using CPU fallback",
                     {{"event", "fallback", true}, {"pipeline", "pixel_sort_antialias", true},
                      {"reason", out.error(), true}});
      }
    }
  }
  // Passes the percentage and not `strength`, because the callee converts it itself; a second
  // division by 100 would nearly switch the effect off.
  return antialias_sorted_paths_cpu(input, sorted, w, h, resolved.pathAntialias);
}

}  // namespace quorvane::effects
