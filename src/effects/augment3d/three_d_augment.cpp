/*
 * Runs the 3D augment effect by handing the frame to renderers registered at run time. Both arms
 * parse the record first and then take a snapshot of the registered renderers. The CPU arm checks
 * the frame's length, computes the edge field if the record asks for it and calls the `cpu`
 * renderer, whose absence is an error. The resident arm declines instead when it lacks something
 * it needs. The renderer slot is the only shared state, and a mutex guards it.
 */
#include "effects/augment3d/three_d_augment.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"

namespace quorvane::effects {

namespace {

std::mutex g_renderers_lock;
// Callers hold `g_renderers_lock` while they use the reference. The pointer is allocated once and
// never freed, so it stays valid for code that runs during static destruction.
std::shared_ptr<const ThreeDAugmentRenderers>& renderers_slot() {
  static auto* slot = new std::shared_ptr<const ThreeDAugmentRenderers>();
  return *slot;
}

// Returns a copy of the shared pointer, so the lock is not held while rendering and a registration
// in the meantime cannot destroy the renderers in use.
std::shared_ptr<const ThreeDAugmentRenderers> current_renderers() {
  std::lock_guard lock(g_renderers_lock);
  return renderers_slot();
}

std::string dimensions(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::expected<void, std::string> check_frame(std::string_view label, size_t length,
                                             uint32_t width, uint32_t height) {
  // The 64-bit product of two 32-bit sizes cannot wrap, whereas 65536 x 65536 in 32 bits would
  // give 0. Staying below 2^62 pixels keeps the byte count, four times as large, within 64 bits as
  // well.
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels >= (uint64_t{1} << 62)) {
    return std::unexpected(std::string(label) + " dimensions overflow: " +
                           dimensions(width, height));
  }
  if (length != pixels * 4) {
    return std::unexpected(std::string(label) + " input " + std::to_string(length) +
                           " bytes does not match " + dimensions(width, height) + " RGBA (" +
                           std::to_string(pixels * 4) + " bytes)");
  }
  return {};
}

}  // namespace

void register_three_d_augment_renderers(ThreeDAugmentRenderers renderers) {
  auto next = std::make_shared<const ThreeDAugmentRenderers>(std::move(renderers));
  std::lock_guard lock(g_renderers_lock);
  renderers_slot() = std::move(next);
}

// Reads w x h x 4 bytes without a bounds check, so the caller must have checked the length. Alpha
// plays no part. An empty frame gives an empty result, and `h - 1` and `w - 1` are evaluated only
// inside the loops, where they cannot wrap.
std::vector<uint8_t> three_d_augment_edge_field(std::span<const uint8_t> pixels, uint32_t w,
                                                uint32_t h, const ThreeDAugmentParameters& p) {
  std::vector<float> luma(size_t{w} * h);
  for (size_t i = 0; i < luma.size(); ++i) {
    luma[i] = 0.2126f * pixels[i * 4] / 255.0f + 0.7152f * pixels[i * 4 + 1] / 255.0f +
              0.0722f * pixels[i * 4 + 2] / 255.0f;
  }
  const float gain = 0.75f + 1.5f * std::clamp(p.contrast, 0.0f, 1.0f);
  std::vector<uint8_t> out(luma.size() * 4);
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t up = y == 0 ? 0 : y - 1, down = std::min(y + 1, h - 1);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t left = x == 0 ? 0 : x - 1, right = std::min(x + 1, w - 1);
      const auto L = [&](uint32_t yy, uint32_t xx) { return luma[size_t{yy} * w + xx]; };
      // With contrast 0.5 the gain is 1.5, so a left-to-right luma difference of 0.1 in all three
      // rows gives gx = 0.4, v = 0.6 and the byte 153, or 102 when inverted.
      const float gx = (L(up, right) + 2 * L(y, right) + L(down, right)) -
                       (L(up, left) + 2 * L(y, left) + L(down, left));
      const float gy = (L(down, left) + 2 * L(down, x) + L(down, right)) -
                       (L(up, left) + 2 * L(up, x) + L(up, right));
      float v = std::clamp(std::sqrt(gx * gx + gy * gy) * gain, 0.0f, 1.0f);
      if (p.invert) v = 1.0f - v;
      const auto e = static_cast<uint8_t>(std::clamp(std::round(255.0f * v), 0.0f, 255.0f));
      uint8_t* o = &out[(size_t{y} * w + x) * 4];
      o[0] = o[1] = o[2] = e;
      o[3] = 255;
    }
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> apply_three_d_augment(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ThreeDAugmentParameters& p, float render_scale) {
  // Has to come before the edge field, which indexes the pixels by width and height.
  if (auto ok = check_frame("3D augment", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::optional<std::vector<uint8_t>> edges;
  if (effective_height_source(p) == "edges") {
    edges = three_d_augment_edge_field(pixels, width, height, p);
  }
  const auto renderers = current_renderers();
  // Calling an empty `std::function` would throw, so an unset member counts as no renderer.
  if (renderers == nullptr || !renderers->cpu) {
    return std::unexpected(std::string("3D scene rendering is unavailable"));
  }
  std::optional<std::span<const uint8_t>> field;
  // The span only views `edges`, which must stay alive until the renderer returns.
  if (edges) field = std::span<const uint8_t>(*edges);
  return renderers->cpu(pixels, width, height, p, render_scale, field);
}

std::expected<CpuArmResult, std::string> run_three_d_augment_arm(const CpuArmCall& call) {
  using Reader = std::expected<ThreeDAugmentParameters, std::string> (*)(const json::Value&);
  // The parser has two overloads; the cast picks the one that takes a const reference and leaves
  // the call's parameters intact.
  auto record = read_effect_parameters(static_cast<Reader>(parse_three_d_augment_parameters),
                                       call.parameters, ParameterError::three_d_augment);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  auto out = apply_three_d_augment(r.pixels, r.width, r.height, *record, r.render_scale);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// Declines for an edge height source (the relief needs the frame's bytes) and without a
// resident renderer; the renderer's error ends the effect.
ResidentResult run_three_d_augment_resident_arm(const ResidentArmCall& call) {
  using Reader = std::expected<ThreeDAugmentParameters, std::string> (*)(const json::Value&);
  auto record = read_effect_parameters(static_cast<Reader>(parse_three_d_augment_parameters),
                                       call.parameters, ParameterError::three_d_augment);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!three_d_augment_height_is_not_edges(*record)) return ResidentOutcome::not_resident();
  const auto renderers = current_renderers();
  if (renderers == nullptr || !renderers->resident) return ResidentOutcome::not_resident();
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  // A batch, if the request has one, is submitted before the renderer is given the input buffer.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  auto out = renderers->resident(*in->context, *in->buffer, in->width, in->height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
