// The environment of the mesh programs on the GPU: the half-float texture upload of the
// specular chain and the irradiance map read back through the lighting module's lookups, and
// the built-in studio that lights a scene without a sampled environment.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "gpu/context/readback.h"
#include "gpu/material/environment_textures.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
using namespace wgpu;
using V4 = std::array<float, 4>;
using V3 = std::array<float, 3>;

TEST(EnvironmentTextures, HalfFloatsRoundToNearestEven) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    uint16_t half;
  } cases[] = {
      {0.0f, 0x0000},       {-0.0f, 0x8000},     {1.0f, 0x3C00},          {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},   {65519.0f, 0x7BFF},  {65520.0f, 0x7C00},      {1e9f, 0x7C00},
      {-1e9f, 0xFC00},      {std::numeric_limits<float>::infinity(), 0x7C00},
      {1.0f + 0x1p-11f, 0x3C00},                 // halfway: to the even neighbour
      {1.0f + 3 * 0x1p-11f, 0x3C02},             // halfway: to the even neighbour above
      {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01},      // past halfway
      {0x1p-14f, 0x0400},   {0x1p-24f, 0x0001},  {0x1p-25f, 0x0000},      // smallest normal, subnormal, tie to 0
      {0x1.8p-24f, 0x0002}, {0x1.8p-25f, 0x0001}, {3 * 0x1p-15f, 0x0600}, {1e-10f, 0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_half(c.value), c.half) << c.value;
  EXPECT_EQ(float_to_half(nan) & 0x7C00, 0x7C00);
  EXPECT_NE(float_to_half(nan) & 0x3FF, 0);
  EXPECT_EQ(float_to_half(-nan) & 0x8000, 0x8000);
  // Every half survives the round trip.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const float f = half_to_float(uint16_t(h));
    if (!std::isnan(f)) {
      ASSERT_EQ(float_to_half(f), h) << h;
    }
  }
}

// ---- The lighting module's lookups, evaluated by a probe program ----

// src[0] the settings, src[1] the key light, src[2] its colour, then one direction with a
// roughness per case; dst gets the specular light and the irradiance of each case.
constexpr std::string_view kProbe = R"(
@group(0) @binding(0) var<storage, read> src: array<vec4<f32>>;
@group(0) @binding(1) var<storage, read_write> dst: array<vec4<f32>>;
@group(1) @binding(0) var environment_specular_texture: texture_2d<f32>;
@group(1) @binding(1) var environment_irradiance_texture: texture_2d<f32>;
@group(1) @binding(2) var environment_sampler: sampler;
fn environment_settings() -> vec4<f32> { return src[0]; }
fn environment_key_light() -> vec4<f32> { return src[1]; }
fn environment_key_colour() -> vec3<f32> { return src[2].rgb; }
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let q = src[3u + id.x];
  dst[2u * id.x] = vec4<f32>(environment_specular(q.xyz, q.w, 0.0), 0.0);
  dst[2u * id.x + 1u] = vec4<f32>(environment_irradiance(q.xyz), 0.0);
}
)";

struct Probe {
  std::vector<V4> specular;
  std::vector<V4> irradiance;
};

Probe run_probe(const GpuContext& ctx, const EnvironmentBindings& shared, const EnvironmentTextures* textures,
                const std::array<V4, 3>& head, const std::vector<V4>& cases) {
  const std::string wgsl = std::string(environment_lighting_wgsl()) + std::string(kProbe);
  std::string error;
  ComputeKernel kernel;
  error = watch_gpu_creation(ctx, [&] { kernel = make_in_out_kernel(ctx, wgsl, "main", {shared.compute_layout.get()}); });
  EXPECT_EQ(error, "");

  std::vector<V4> in(head.begin(), head.end());
  in.insert(in.end(), cases.begin(), cases.end());
  const uint64_t out_size = cases.size() * 2 * 16;
  auto src = make_buffer(ctx, in.size() * 16, BufferUsage::Storage | BufferUsage::CopyDst);
  auto dst = make_buffer(ctx, out_size, BufferUsage::Storage | BufferUsage::CopySrc);
  auto staging = make_buffer(ctx, out_size, BufferUsage::MapRead | BufferUsage::CopyDst);
  api().QueueWriteBuffer(ctx.queue.get(), src.get(), 0, in.data(), in.size() * 16);
  BindGroupHandle environment = bind_environment(ctx, shared, shared.compute_layout.get(), textures);
  auto enc = make_encoder(ctx);
  record_dispatch(ctx, enc.get(), kernel, src.get(), dst.get(), uint32_t(cases.size()), nullptr,
                  {environment.get()});
  api().CommandEncoderCopyBufferToBuffer(enc.get(), dst.get(), 0, staging.get(), 0, out_size);
  submit(ctx, std::move(enc));
  auto bytes = read_back_gpu_buffer(ctx, staging.get(), out_size, "environment_lighting_test");
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
  Probe out;
  if (!bytes) return out;
  std::vector<V4> got(cases.size() * 2);
  std::memcpy(got.data(), bytes->data(), out_size);
  for (size_t i = 0; i < cases.size(); ++i) {
    out.specular.push_back(got[2 * i]);
    out.irradiance.push_back(got[2 * i + 1]);
  }
  return out;
}

V3 unit(V3 d) {
  const float l = std::max(std::hypot(d[0], d[1], d[2]), 1e-6f);
  return {d[0] / l, d[1] / l, d[2] / l};
}
float dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The map coordinate of a direction turned by `rotation` radians about the vertical axis.
std::array<float, 2> uv_of(V3 d, float rotation) {
  const float c = std::cos(rotation), s = std::sin(rotation);
  const V3 r = unit({d[0] * c - d[2] * s, d[1], d[0] * s + d[2] * c});
  const float u = 0.5f + std::atan2(r[0], r[2]) / (2 * std::numbers::pi_v<float>);
  return {u - std::floor(u), std::acos(std::clamp(r[1], -1.0f, 1.0f)) / std::numbers::pi_v<float>};
}

// A map of w x h texels that varies smoothly but differently in each channel.
EnvironmentImage pattern(uint32_t w, uint32_t h, float phase) {
  EnvironmentImage out{w, h, {}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float a = 2 * std::numbers::pi_v<float> * (x + 0.5f) / w + phase, b = (y + 0.5f) / h;
      out.texels.push_back({1.5f + std::sin(a), 0.5f + b * 2.0f, 1.0f + std::cos(a) * b, 1.0f});
    }
  }
  return out;
}

TEST(EnvironmentTextures, SampledLevelsAndIrradianceFollowTheMaps) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto shared = shared_environment_bindings();
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(encode_scene3d_environment(*ctx, "specular", {}).error(), "environment texture has no mip levels");

  // Four levels, 16 x 8 down to 2 x 1, each its own pattern.
  std::vector<EnvironmentImage> levels;
  for (uint32_t i = 0; i < 4; ++i) levels.push_back(pattern(16 >> i, 8 >> i, 0.9f * float(i)));
  const EnvironmentImage irradiance = pattern(8, 4, 2.3f);
  auto textures = upload_environment_textures(*ctx, levels, irradiance);
  ASSERT_TRUE(textures) << textures.error();
  EXPECT_EQ((*textures)->highestLevel, 3.0f);

  const float intensity = 1.5f, rotation = 0.7f;
  const std::array<V4, 3> head{V4{intensity, rotation, 3.0f, 1.0f}, V4{0, 1, 0, 1}, V4{1, 1, 1, 0}};
  // Roughness r samples level 3r (never below level 1.35 for near-mirrors); 0.5 lies halfway
  // between levels 1 and 2.
  struct Case {
    V3 d;
    float roughness;
    float level;
  } cases[] = {
      {{0, 0, 1}, 2.0f / 3, 2},     {{1, 0.3f, -0.2f}, 1.0f, 3},  {{-0.4f, -0.8f, 0.3f}, 2.0f / 3, 2},
      {{0.3f, 0.5f, -1}, 0.5f, 1.5f}, {{-0.2f, 0.1f, -1}, 1.0f, 3}, {{0.7f, 0.2f, 0.6f}, 0.0f, 1.35f},
      {{0.1f, 0.95f, 0.1f}, 2.0f / 3, 2},
      // Straight up and down, where the arctangent of the device is undefined: the angle
      // about the vertical axis is 0, as std::atan2(0, 0) gives it.
      {{0, 1, 0}, 2.0f / 3, 2},     {{0, -1, 0}, 1.0f, 3},
  };
  std::vector<V4> in;
  for (const Case& c : cases) in.push_back({c.d[0], c.d[1], c.d[2], c.roughness});
  const Probe got = run_probe(*ctx, **shared, textures->get(), head, in);
  ASSERT_EQ(got.specular.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const auto [u, v] = uv_of(c.d, rotation);
    const uint32_t lo = uint32_t(c.level), hi = std::min(lo + 1, 3u);
    const float t = c.level - float(lo);
    const V4 a = sample_environment_bilinear(levels[lo], u, v), b = sample_environment_bilinear(levels[hi], u, v);
    const V4 irr = sample_environment_bilinear(irradiance, u, v);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(got.specular[i][k], (a[k] + (b[k] - a[k]) * t) * intensity, 0.03f) << k;
      EXPECT_NEAR(got.irradiance[i][k], irr[k] * intensity, 0.03f) << k;
    }
  }
}

// ---- The built-in studio ----

V3 linear(V3 c) {
  for (float& x : c) x = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
  return c;
}
V3 mix(V3 a, V3 b, float t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t}; }
V3 add(V3 a, V3 b, float s) { return {a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s}; }
float lobe(V3 d, V3 towards, float power) { return std::pow(std::max(dot(d, unit(towards)), 0.0f), power); }

constexpr V3 kKeyBox{-0.64f, 0.44f, 0.62f}, kRimBox{0.68f, 0.38f, 0.52f}, kTopBox{0.0f, 0.9f, -0.22f};

// The studio's light from direction d at roughness r under a key light (towards `key`, of
// linear colour `colour` and intensity `power`), as the lighting library describes it.
V3 studio(V3 d, float r, V3 key, V3 colour, float power) {
  d = unit(d);
  const float up = std::clamp(d[1] * 0.5f + 0.5f, 0.0f, 1.0f), side = 1 - std::fabs(d[1]);
  const V3 sky = mix(linear({0.028f, 0.032f, 0.038f}), linear({0.48f, 0.58f, 0.72f}), up);
  const V3 ground = mix(linear({0.08f, 0.075f, 0.068f}), linear({0.34f, 0.32f, 0.28f}), up);
  V3 c = mix(mix(ground, sky, up), linear({0.86f, 0.78f, 0.62f}), side * side * 0.32f);
  c = add(c, linear({1.0f, 0.96f, 0.88f}), lobe(d, kKeyBox, 44) * 2.4f);
  c = add(c, linear({0.72f, 0.86f, 1.0f}), lobe(d, kRimBox, 64) * 1.8f);
  c = add(c, linear({0.9f, 0.95f, 1.0f}), lobe(d, kTopBox, 18) * 0.75f);
  c = mix(c, linear({0.015f, 0.017f, 0.02f}), lobe(d, {-0.2f, 0.08f, -0.98f}, 10) * 0.5f);
  const float k = std::max(dot(d, unit(key)), 0.0f);
  const float glint = std::pow(k, 160 + (8 - 160) * r) * (2.6f - 1.7f * r) + std::pow(k, 36 + (4 - 36) * r) * r * 0.35f;
  c = add(c, colour, glint * std::clamp(power, 0.0f, 10.0f));
  return mix(c, linear({0.42f, 0.43f, 0.43f}), r * 0.82f);
}

V3 studio_irradiance(V3 n) {
  n = unit(n);
  const float up = std::clamp(n[1] * 0.5f + 0.5f, 0.0f, 1.0f), side = 1 - std::fabs(n[1]);
  V3 c = mix(linear({0.18f, 0.17f, 0.15f}), linear({0.42f, 0.50f, 0.62f}), up);
  c = add(c, linear({0.72f, 0.58f, 0.38f}), side * side * 0.18f);
  c = add(c, linear({1.0f, 0.96f, 0.88f}), lobe(n, kKeyBox, 1) * 0.42f);
  c = add(c, linear({0.72f, 0.86f, 1.0f}), lobe(n, kRimBox, 1) * 0.30f);
  return add(c, linear({0.9f, 0.95f, 1.0f}), lobe(n, kTopBox, 1) * 0.10f);
}

TEST(EnvironmentTextures, WithoutASampledEnvironmentTheStudioLights) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto shared = shared_environment_bindings();
  ASSERT_TRUE(shared) << shared.error();
  const V3 key = unit({-0.47f, 0.574f, 0.671f}), colour{1.0f, 0.9f, 0.8f};
  const float power = 1.3f;
  // Intensity, rotation and levels do not touch the studio; only the flag in w matters.
  const std::array<V4, 3> head{V4{0.0f, 1.2f, 9.0f, 0.0f}, V4{key[0], key[1], key[2], power},
                               V4{colour[0], colour[1], colour[2], 0}};
  struct Case {
    V3 d;
    float roughness;
  } cases[] = {
      {{0, 1, 0}, 0.0f},        {{0, -1, 0}, 0.0f},        {{1, 0, 0}, 0.3f},     {{0, 0, -1}, 0.0f},
      {kKeyBox, 0.02f},         {kRimBox, 0.02f},          {kTopBox, 0.5f},       {key, 0.0f},
      {key, 0.6f},              {{-0.2f, 0.08f, -0.98f}, 0.1f}, {{0.3f, -0.4f, 0.8f}, 1.0f},
      {{0.5f, 0.2f, 0.1f}, 1.7f},  // roughness beyond 1 reads as 1
  };
  std::vector<V4> in;
  for (const Case& c : cases) in.push_back({c.d[0], c.d[1], c.d[2], c.roughness});
  const Probe got = run_probe(*ctx, **shared, nullptr, head, in);
  ASSERT_EQ(got.specular.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const V3 want = studio(c.d, std::min(c.roughness, 1.0f), key, colour, power);
    const V3 irr = studio_irradiance(c.d);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(got.specular[i][k], want[k], 2e-3f + 2e-3f * want[k]) << k;
      EXPECT_NEAR(got.irradiance[i][k], irr[k], 2e-3f) << k;
    }
  }
  // What the studio looks like: a blue sky above a warm floor, the key softbox far brighter
  // than the wall beside it.
  EXPECT_GT(got.specular[0][2], got.specular[0][0]);
  EXPECT_GT(got.specular[1][0], got.specular[1][2]);
  EXPECT_GT(got.specular[4][0], 10 * got.specular[2][0]);
  EXPECT_GT(got.specular[7][0], got.specular[8][0]);  // the key light's glint blurs with roughness
}

}  // namespace
}  // namespace quorvane::gpu
