#include "gpu/compositor/compositor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core_test_frames.h"
#include "gpu_test_support.h"
#include "gpu/resident/place_pass.h"
#include "gpu/resident/video_composite.h"
#include "pixel/blend.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

struct Compositor {
  std::shared_ptr<const GpuContext> ctx;
  std::shared_ptr<const PassPipeline> pipeline;
  explicit operator bool() const { return ctx && pipeline; }
};

Compositor require_compositor() {
  Compositor c{require_context(), nullptr};
  auto p = shared_composite_pipeline();
  if (!p) ADD_FAILURE() << "no composite program: " << p.error();
  if (p) c.pipeline = *p;
  return c;
}

Bytes composite_gpu(const Compositor& c, const Bytes& base, const Bytes& overlay,
                    const CompositeParams& params) {
  LayerBuffer b = upload_layer_buffer(*c.ctx, base);
  LayerBuffer o = upload_layer_buffer(*c.ctx, overlay);
  LayerBuffer out = encode_composite(*c.pipeline, *c.ctx, params, b, o);
  auto back = read_back_layer_buffer(*c.ctx, out, out.size(), params.width, params.height);
  EXPECT_TRUE(back.has_value()) << back.error();
  return back ? *back : Bytes{};
}

// Colours and alphas over the whole byte range, with fully transparent and opaque pixels.
Bytes noise_frame(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes px(size_t{width} * height * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(rng());
  for (size_t i = 3; i < px.size(); i += 28) px[i] = 255;
  for (size_t i = 15; i < px.size(); i += 44) px[i] = 0;
  return px;
}

int max_step(const Bytes& a, const Bytes& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  }
  return worst;
}

// The GPU composite against the CPU composite of the stack renderer: each of the twelve
// modes, on the twin sizes, at full and partial opacity and with channel opacities. One step
// of a byte is the stated tolerance: the CPU rounds the blend and then the channel mix
// separately, the GPU once; float evaluation order differs too.
TEST(GpuCompositor, TwelveBlendModesMatchTheCpuBlendWithinOneStep) {
  auto c = require_compositor();
  ASSERT_TRUE(c);
  constexpr int kTolerance = 1;
  struct Case {
    float opacity;
    pixel::ChannelOpacity channels;
  };
  const Case cases[] = {{1.0f, {}}, {0.63f, {}}, {0.8f, {0.25f, 1.0f, 0.5f, 0.75f}}};
  for (const FrameSize size : kTwinSizes) {
    const Bytes base = noise_frame(size.width, size.height, 7);
    const Bytes overlay = noise_frame(size.width, size.height, 11);
    for (uint32_t mode = 0; mode < kCompositeModeCount; ++mode) {
      for (const Case& k : cases) {
        auto cpu = pixel::composite_layer_bytes(
            base, size.width, size.height, overlay, size.width, size.height,
            pixel::blend_mode_name(mode), k.opacity, true, k.channels);
        ASSERT_TRUE(cpu.has_value());
        const CompositeParams p{size.width,       size.height,        mode,
                                k.opacity,        k.channels.red,     k.channels.green,
                                k.channels.blue,  k.channels.alpha};
        EXPECT_LE(max_step(composite_gpu(c, base, overlay, p), *cpu), kTolerance)
            << pixel::blend_mode_name(mode) << " " << size.width << "x" << size.height
            << " opacity " << k.opacity;
      }
    }
  }
}

TEST(GpuCompositor, EdgeCases) {
  auto c = require_compositor();
  ASSERT_TRUE(c);
  const Bytes base = ramp_frame(17, 13);
  Bytes opaque = noise_frame(17, 13, 3);
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  auto params = [](uint32_t mode, float opacity, float alpha_gate = 1.0f) {
    return CompositeParams{17, 13, mode, opacity, 1.0f, 1.0f, 1.0f, alpha_gate};
  };
  // Normal at full opacity over anything: the overlay.
  EXPECT_EQ(composite_gpu(c, base, opaque, params(0, 1.0f)), opaque);
  // Opacity 0: the base, to the byte, in every mode.
  for (uint32_t mode = 0; mode < kCompositeModeCount; ++mode) {
    EXPECT_EQ(composite_gpu(c, base, opaque, params(mode, 0.0f)), base) << mode;
  }
  // Both fully transparent: transparent black.
  const Bytes clear(17 * 13 * 4, 0);
  EXPECT_EQ(composite_gpu(c, clear, clear, params(2, 1.0f)), clear);
  // Ids past the table composite as normal.
  EXPECT_EQ(composite_gpu(c, base, opaque, params(12, 0.5f)),
            composite_gpu(c, base, opaque, params(0, 0.5f)));
  // An alpha gate of 0 keeps the base's alpha.
  const Bytes gated = composite_gpu(c, base, opaque, params(1, 0.7f, 0.0f));
  for (size_t i = 3; i < gated.size(); i += 4) ASSERT_EQ(gated[i], base[i]) << i;
  // A half-transparent overlay multiplied over opaque white: the overlay's colour at half
  // strength, opaque.
  const Bytes white{255, 255, 255, 255};
  const Bytes half_red{200, 40, 100, 128};
  const Bytes out = composite_gpu(c, white, half_red, CompositeParams{1, 1, 1, 1.0f, 1, 1, 1, 1});
  const float a = 128.0f / 255.0f;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(out[k], 255.0f * (1.0f - a) + half_red[k] * a, 1.0f) << k;
  }
  EXPECT_EQ(out[3], 255);
  // Opaque white in soft light over dark greys either side of a quarter: lighter, and no
  // jump between them (60 gives 124, 68 gives 132).
  const Bytes greys{60, 60, 60, 255, 68, 68, 68, 255};
  const Bytes whites(8, 255);
  const Bytes soft = composite_gpu(c, greys, whites, CompositeParams{2, 1, 9, 1.0f, 1, 1, 1, 1});
  ASSERT_EQ(soft.size(), 8u);
  EXPECT_NEAR(soft[0], 124, 1);
  EXPECT_NEAR(soft[4], 132, 1);
  // Overlay: the base decides. A dark base (64) under 200 multiplies (100), where hard light
  // would screen (172).
  const Bytes dark{64, 64, 64, 255};
  const Bytes light{200, 200, 200, 255};
  const Bytes over = composite_gpu(c, dark, light, CompositeParams{1, 1, 3, 1.0f, 1, 1, 1, 1});
  ASSERT_EQ(over.size(), 4u);
  EXPECT_NEAR(over[0], 100, 1);
}

TEST(GpuCompositor, EmptyFrameRecordsNoWorkgroups) {
  auto c = require_compositor();
  ASSERT_TRUE(c);
  LayerBuffer b = upload_layer_buffer(*c.ctx, {});
  LayerBuffer out = encode_composite(*c.pipeline, *c.ctx, CompositeParams{0, 5}, b, b);
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(last_dispatch_shape().x, 0u);
}

// The compositor and the resident walk's passes are groups of the pipeline table, built
// with every other program and handed out from the one registry.
TEST(GpuCompositor, TheResidentPassesAreGroupsOfThePipelineTable) {
  ASSERT_TRUE(require_context());
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry.has_value()) << registry.error();
  using Getter = std::expected<std::shared_ptr<const PassPipeline>, std::string> (*)();
  const std::pair<std::string_view, Getter> programs[] = {
      {"composite", shared_composite_pipeline},
      {"place", shared_place_pipeline},
      {"video_composite", shared_video_composite_pipeline}};
  for (const auto& [key, get] : programs) {
    SCOPED_TRACE(std::string(key));
    const auto table = effect_group_table();
    EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                            [&](const EffectGroupRow& row) { return row.key == key; }));
    auto program = get();
    ASSERT_TRUE(program.has_value()) << program.error();
    ASSERT_TRUE((*registry)->pass_programs.contains(key));
    EXPECT_EQ(program->get(), (*registry)->pass_programs.find(key)->second.get());
  }
  EXPECT_EQ(registry_pass_pipeline("nothing").error(),
            "GPU program nothing is not in the pipeline table");
}

}  // namespace
}  // namespace quorvane::gpu
