// Small stacks and a dispatch table of counting test effects for the renderer tests.
//
// The test effects use real type names so that the dispatch frame's type match accepts
// them; their behaviour is our own:
//   "lut":  fills the frame with parameters r, g, b, a (default opaque mid grey);
//   "glow": adds parameter "add" (default 1) to red, green and blue;
//   "crop": returns the top-left quarter (half width, half height, at least 1);
//   "text": returns a frame whose byte count is one pixel short (a malformed effect);
//   "temporal_frame_echo", "image": record how many history frames they saw and return
//   their input.
// Every run adds one to `effect_runs()`.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "json/value.h"
#include "renderer/render/stack_walk.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::renderer::test {

namespace fx = quorvane::effects;

inline std::atomic<int>& effect_runs() {
  static std::atomic<int> n{0};
  return n;
}
inline std::atomic<int>& last_history_size() {
  static std::atomic<int> n{-1};
  return n;
}

inline uint8_t param_byte(const qj::Value& p, const char* key, uint8_t fallback) {
  if (p.is_object() && p.contains(key) && p[key].is_number()) return p[key].get<uint8_t>();
  return fallback;
}

inline std::expected<fx::CpuArmResult, std::string> fill_arm(const fx::CpuArmCall& c) {
  ++effect_runs();
  fx::CpuFrame f{std::vector<uint8_t>(size_t{c.request.width} * c.request.height * 4),
                 c.request.width, c.request.height};
  const uint8_t px[4] = {param_byte(c.parameters, "r", 128), param_byte(c.parameters, "g", 128),
                         param_byte(c.parameters, "b", 128), param_byte(c.parameters, "a", 255)};
  for (size_t i = 0; i < f.pixels.size(); i += 4) std::copy(px, px + 4, &f.pixels[i]);
  return fx::CpuArmResult{std::move(f)};
}

inline std::expected<fx::CpuArmResult, std::string> add_arm(const fx::CpuArmCall& c) {
  ++effect_runs();
  const uint8_t add = param_byte(c.parameters, "add", 1);
  fx::CpuFrame f{
      {c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height};
  for (size_t i = 0; i < f.pixels.size(); i += 4) {
    for (int k = 0; k < 3; ++k) f.pixels[i + k] = static_cast<uint8_t>(f.pixels[i + k] + add);
  }
  return fx::CpuArmResult{std::move(f)};
}

inline std::expected<fx::CpuArmResult, std::string> shrink_arm(const fx::CpuArmCall& c) {
  ++effect_runs();
  const uint32_t w = std::max<uint32_t>(1, c.request.width / 2);
  const uint32_t h = std::max<uint32_t>(1, c.request.height / 2);
  fx::CpuFrame f{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  for (uint32_t y = 0; y < h; ++y) {
    std::copy_n(&c.request.pixels[size_t{y} * c.request.width * 4], size_t{w} * 4,
                &f.pixels[size_t{y} * w * 4]);
  }
  return fx::CpuArmResult{std::move(f)};
}

inline std::expected<fx::CpuArmResult, std::string> short_arm(const fx::CpuArmCall& c) {
  ++effect_runs();
  const size_t keep = c.request.pixels.size() >= 4 ? c.request.pixels.size() - 4 : 0;
  fx::CpuFrame f{
      {c.request.pixels.begin(), c.request.pixels.begin() + static_cast<ptrdiff_t>(keep)},
      c.request.width,
      c.request.height};
  return fx::CpuArmResult{std::move(f)};
}

inline std::expected<fx::CpuArmResult, std::string> echo_arm(const fx::CpuArmCall& c) {
  ++effect_runs();
  last_history_size() = static_cast<int>(c.request.history.size());
  return fx::CpuArmResult{fx::CpuFrame{
      {c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height}};
}

inline const fx::CpuEffectArm kTestArms[] = {
    {"lut", "", fill_arm},
    {"glow", "", add_arm},
    {"crop", "", shrink_arm},
    {"text", "", short_arm},
    {"temporal_frame_echo", "", echo_arm},
    {"image", "", echo_arm},
};

inline const fx::DispatchServices& test_dispatch() {
  static const fx::DispatchServices s{nullptr, nullptr, kTestArms, {}};
  return s;
}
inline const WalkServices& test_services() {
  static const WalkServices s{&test_dispatch(), {}, {}, {}};
  return s;
}

inline StackItem effect(std::string id, std::string type, qj::Value params = qj::Value::object()) {
  EffectDescriptor d;
  d.id = std::move(id);
  d.type = std::move(type);
  d.enabled = true;
  d.parameters = std::move(params);
  return StackItem{std::move(d)};
}

inline StackItem fill(std::string id, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return effect(std::move(id), "lut", qj::Value{{"r", r}, {"g", g}, {"b", b}, {"a", a}});
}

inline StackItem group(std::string id, std::vector<StackItem> children,
                       bool self_contained = false) {
  GroupDescriptor g;
  g.id = std::move(id);
  g.enabled = true;
  g.children = std::move(children);
  g.selfContained = self_contained;
  return StackItem{std::move(g)};
}

inline StackItem portal(std::string id, PortalRole role, std::string pair) {
  PortalDescriptor p;
  p.id = std::move(id);
  p.role = role;
  p.pairId = std::move(pair);
  p.enabled = true;
  return StackItem{std::move(p)};
}

inline EffectDescriptor& as_effect(StackItem& item) {
  return std::get<EffectDescriptor>(item.value);
}

inline WalkFrame solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return WalkFrame{share_bytes(std::move(px)), w, h};
}

inline StackWalkContext walk_context(EffectCache* cache, uint32_t w, uint32_t h) {
  StackWalkContext ctx;
  ctx.cache = cache;
  ctx.canvas_width = w;
  ctx.canvas_height = h;
  ctx.services = &test_services();
  return ctx;
}

}  // namespace quorvane::renderer::test
