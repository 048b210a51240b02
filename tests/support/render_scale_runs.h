#pragma once
// One effect run on a frame at a render scale, through the CPU dispatch or the GPU-resident
// executor, for the tests that compare a length of 2L pixels at scale 0.5 with L pixels at
// scale 1; and the placeholder filling and byte comparison those tests share.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "json/value.h"

namespace quorvane::testing {

// `text` with every `mark` replaced by `value`.
inline std::string fill_placeholder(std::string text, char mark, const std::string& value) {
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 1, value);
  return text;
}

// The photo-like frame these tests render on (w x h RGBA): smooth colour ramps, a bright disc
// (highlights for glows and bokeh) and a dark bar (ink, edges for keys and feathers); `shift`
// moves its content right by that many pixels, which makes a previous frame for the temporal
// effects.
inline std::vector<uint8_t> scale_test_photo(uint32_t w, uint32_t h, int shift = 0) {
  std::vector<uint8_t> p(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t{y} * w + x) * 4];
      const float sx = float(int(x) - shift);
      const float fx = sx / w, fy = float(y) / h;
      q[0] = uint8_t(std::clamp(50 + 150 * fx + 30 * std::sin(fy * 9.0f), 0.0f, 255.0f));
      q[1] = uint8_t(std::clamp(80 + 110 * fy * (1 - fx), 0.0f, 255.0f));
      q[2] = uint8_t(std::clamp(140 + 50 * std::cos(fx * 5 + fy * 3), 0.0f, 255.0f));
      const float dx = sx - 30.0f, dy = y - 12.0f;
      if (dx * dx + dy * dy < 30.0f) q[0] = 250, q[1] = 245, q[2] = 230;
      if (sx >= 8 && sx < 14) q[0] = 12, q[1] = 10, q[2] = 16;
      q[3] = 255;
    }
  }
  return p;
}

// The number of bytes in which two frames differ (a size mismatch counts every byte).
inline size_t bytes_differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// The effect `type` with the parameters `text` on `frame` (the canvas of its size) through the
// CPU dispatch at `scale`; no bytes (and a failed expectation) when it fails.
inline std::vector<uint8_t> dispatch_at_scale(const char* type, const std::string& text,
                                              const std::vector<uint8_t>& frame, uint32_t width,
                                              uint32_t height, float scale) {
  const auto params = json::parse(text);
  EXPECT_TRUE(params.has_value()) << text;
  if (!params) return {};
  effects::DispatchRequest r;
  r.effect_type = type;
  r.pixels = frame;
  r.width = width;
  r.height = height;
  r.canvas_width = width;
  r.canvas_height = height;
  r.parameters = &*params;
  r.render_scale = scale;
  auto out = effects::dispatch_effect(r);
  EXPECT_TRUE(out.has_value()) << type << " " << text << ": " << out.error();
  return out ? out->pixels : std::vector<uint8_t>{};
}

// The same through the GPU-resident executor, read back; nothing without a GPU or when the
// effect declines the resident path (the CPU path then runs it).
inline std::optional<std::vector<uint8_t>> resident_at_scale(const char* type,
                                                             const std::string& text,
                                                             const std::vector<uint8_t>& frame,
                                                             uint32_t width, uint32_t height,
                                                             float scale) {
  const auto params = json::parse(text);
  EXPECT_TRUE(params.has_value()) << text;
  if (!params) return std::nullopt;
  auto ctx = gpu::shared_gpu_context();
  if (!ctx) return std::nullopt;
  effects::ResidentRequest r;
  r.effect_type = type;
  r.input = effects::ResidentFrame{
      width, height, nullptr,
      std::make_shared<const gpu::LayerBuffer>(gpu::upload_layer_buffer(**ctx, frame))};
  r.parameters = &*params;
  r.render_scale = scale;
  auto out = effects::execute_effect_resident(r);
  EXPECT_TRUE(out.has_value()) << type << " " << text << ": " << out.error();
  if (!out || out->kind == effects::ResidentOutcomeKind::not_resident) return std::nullopt;
  const gpu::LayerBuffer* b = effects::layer_buffer_of(out->frame);
  if (b == nullptr) return std::nullopt;
  auto bytes = gpu::read_back_layer_buffer(**ctx, *b, b->size(), width, height);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::optional<std::vector<uint8_t>>(*bytes) : std::nullopt;
}

}  // namespace quorvane::testing
