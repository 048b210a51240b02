// Effects for the resident walk's tests and benchmark, each on both paths:
//   "lut":  a source layer, a picture with gradients, edges, fine detail and an alpha that
//           varies, painted at the frame's size (CPU only);
//   "glow": a tint, the frame multiplied by a colour (parameters r, g, b) on the CPU and with
//           the layer compositor on the GPU, so the two agree within one step; a parameter
//           "cancel" cancels the render while the CPU path runs;
//   "shape": the top-left quarter of the frame (half width and height, at least 1), CPU
//           only: a child that changes the frame's size.
// The real type names let the dispatch frame's type match accept them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "gpu/compositor/compositor.h"
#include "pixel/blend.h"
#include "renderer/render/cancellation.h"
#include "renderer/render/stack_walk.h"
#include "renderer/resident/resident_walk.h"

namespace quorvane::renderer::resident_test {

namespace fx = quorvane::effects;

inline std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1u));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1u));
      p[2] = static_cast<uint8_t>(((x / 4 + y / 3) % 2) ? 220 : 35);
      p[3] = static_cast<uint8_t>(255 - ((x * 13 + y * 7) % 120));
    }
  }
  return px;
}

inline std::expected<fx::CpuArmResult, std::string> picture_arm(const fx::CpuArmCall& c) {
  return fx::CpuArmResult{
      fx::CpuFrame{picture(c.request.width, c.request.height), c.request.width, c.request.height}};
}

inline constexpr uint8_t kTintAlpha = 200;
inline std::vector<uint8_t> tint_colour(const qj::Value& p, uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  const auto channel = [&](const char* k) { return p.value(k, 128); };
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(channel("r"));
    px[i + 1] = static_cast<uint8_t>(channel("g"));
    px[i + 2] = static_cast<uint8_t>(channel("b"));
    px[i + 3] = kTintAlpha;
  }
  return px;
}

inline std::expected<fx::CpuArmResult, std::string> tint_cpu_arm(const fx::CpuArmCall& c) {
  if (c.parameters.value("cancel", false)) cancel_render();
  auto out = pixel::composite_layer_bytes(c.request.pixels, c.request.width, c.request.height,
                                   tint_colour(c.parameters, c.request.width, c.request.height),
                                   c.request.width, c.request.height, "multiply", 1.0f, true,
                                   std::nullopt);
  if (!out) return std::unexpected(out.error());
  return fx::CpuArmResult{fx::CpuFrame{std::move(*out), c.request.width, c.request.height}};
}

inline fx::ResidentResult tint_gpu_arm(const fx::ResidentArmCall& c) {
  const auto& ctx = *c.gpu.context;
  auto composite = gpu::shared_composite_pipeline();
  if (!composite) return std::unexpected(composite.error());
  const uint32_t w = c.request.input.width;
  const uint32_t h = c.request.input.height;
  const gpu::LayerBuffer colour = gpu::upload_layer_buffer(ctx, tint_colour(c.parameters, w, h));
  const auto* input = static_cast<const gpu::LayerBuffer*>(c.input_buffer.get());
  gpu::LayerBuffer out = gpu::encode_composite(**composite, ctx, gpu::CompositeParams{w, h, 1},
                                               *input, colour);
  return fx::ResidentOutcome::new_frame(
      fx::resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(out)), w, h));
}

inline std::expected<fx::CpuArmResult, std::string> quarter_arm(const fx::CpuArmCall& c) {
  const uint32_t w = std::max<uint32_t>(1, c.request.width / 2);
  const uint32_t h = std::max<uint32_t>(1, c.request.height / 2);
  fx::CpuFrame f{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  for (uint32_t y = 0; y < h; ++y) {
    std::copy_n(&c.request.pixels[size_t{y} * c.request.width * 4], size_t{w} * 4,
                &f.pixels[size_t{y} * w * 4]);
  }
  return fx::CpuArmResult{std::move(f)};
}

inline const fx::DispatchServices& dispatch_services() {
  static const std::vector<fx::CpuEffectArm> arms = [] {
    // The test rows come first: the first row of a type wins over the editor's own.
    std::vector<fx::CpuEffectArm> all = {
        {"lut", "", picture_arm}, {"glow", "", tint_cpu_arm}, {"shape", "", quarter_arm}};
    all.insert(all.end(), fx::cpu_effect_arms().begin(), fx::cpu_effect_arms().end());
    return all;
  }();
  static const fx::DispatchServices s{nullptr, nullptr, arms, {}};
  return s;
}
inline const WalkServices& walk_services() {
  static const WalkServices s{&dispatch_services(), {}, {}, {}};
  return s;
}

inline const fx::ResidentServices& resident_services() {
  static const fx::ResidentEffectArm arms[] = {{"glow", tint_gpu_arm, false}};
  static const fx::ResidentServices s = [] {
    fx::ResidentServices r = fx::default_resident_services();
    r.arms = arms;
    return r;
  }();
  return s;
}

// Only "glow" is offered to the resident executor.
// The editor's resident eligibility without the types these tests give their own CPU
// meaning ("lut", "glow", "shape"), so that an editor arm of the same name never takes them.
inline bool editor_eligible(std::string_view type, const qj::Value& params, uint32_t width,
                            uint32_t height, float scale) {
  if (type == "lut" || type == "glow" || type == "shape") return false;
  return effect_can_run_resident(type, params, width, height, scale);
}

inline bool tint_eligible(std::string_view type, const qj::Value&, uint32_t, uint32_t,
                                    float) {
  return type == "glow";
}

// The largest difference of one byte between two frames (256 for frames of other sizes).
inline int max_step(const WalkFrame& a, const WalkFrame& b) {
  if (a.width != b.width || a.height != b.height || !a.bytes || !b.bytes ||
      a.bytes->size() != b.bytes->size()) {
    return 256;
  }
  int worst = 0;
  for (size_t i = 0; i < a.bytes->size(); ++i) {
    worst = std::max(worst, std::abs(int((*a.bytes)[i]) - int((*b.bytes)[i])));
  }
  return worst;
}

// The frame of a render through the entry with no resident walker registered: the CPU walk.
inline std::expected<WalkFrame, std::string> cpu_walk_frame(const StackRenderRequest& r,
                                                            const StackRenderOptions& o) {
  register_resident_stack_walker(std::nullopt);
  auto out = render_temporal_site_history(r, o);
  if (!out) return std::unexpected(out.error());
  if (out->walker != StackWalker::cpu) return std::unexpected(std::string("not the CPU walk"));
  return out->frame;
}

}  // namespace quorvane::renderer::resident_test
