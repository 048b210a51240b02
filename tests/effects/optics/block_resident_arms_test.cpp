// The resident arms of the GPU-only kinds on programs of the pipeline table (3D shatter,
// plastic wrap, cracked ice, the material finishes) against the CPU-visible dispatch on the
// software Vulkan driver: the same program and block, so the same bytes.
#include <gtest/gtest.h>

#include "effects/mosaic/relief_checks.h"
#include "effects/optics/gpu_or_skip.h"

namespace {

using namespace quorvane::effects;
using quorvane::effects::testing::dispatch_json;
using quorvane::effects::testing::resident_json;

std::vector<uint8_t> frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37 + i / 97) % 256);
  // Replaces the alpha bytes written above: every seventh pixel becomes fully transparent but
  // keeps its colour, and the rest are opaque. The byte comparison thus also covers colour under
  // zero alpha.
  for (size_t i = 3; i < px.size(); i += 4) px[i] = i % 7 == 0 ? 0 : 255;
  return px;
}

TEST(BlockResidentArms, TwinOfTheDispatchedFrame) {
  const uint32_t w = 37, h = 29;
  const auto px = frame(w, h);
  // The dispatch type is "surface" for all of these; the effectType member inside the JSON picks
  // the effect.
  for (const char* params :
       {R"({"effectType":"shatter_3d","progress":0.7})", R"({"effectType":"plastic_wrap"})",
        R"({"effectType":"cracked_ice"})", R"({"effectType":"liquid_chrome"})",
        R"({"effectType":"topographic_relief"})", R"({"effectType":"neon_tube_bloom"})"}) {
    auto cpu = dispatch_json("surface", params, px, w, h);
    // Runs before the resident call, so a machine without an adapter skips the whole test here.
    // Past this point a resident error is a real failure.
    QV_GPU_OR_SKIP(cpu);
    auto resident = resident_json("surface", params, px, w, h);
    ASSERT_TRUE(resident) << params << resident.error();
    EXPECT_EQ(*resident, cpu->pixels) << params;
    // Without this, two paths that both returned the input untouched would agree and pass.
    EXPECT_NE(*resident, px) << params;
  }
}

// Calls the resident dispatch directly because resident_json turns any outcome other than a frame
// into an error, and here the expected outcome is "unchanged".
TEST(BlockResidentArms, NothingToDrawHandsTheInputBack) {
  auto context = quorvane::gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << context.error();
  const auto px = frame(8, 6);
  const auto input = resident_frame_of(
      std::make_shared<const quorvane::gpu::LayerBuffer>(
          quorvane::gpu::upload_layer_buffer(**context, px)),
      8, 6);
  for (const char* params :
       {R"({"effectType":"shatter_3d","progress":0})",
        R"({"effectType":"holographic_foil","hologramIntensity":0,"hologramGrain":0})"}) {
    // The request holds only a pointer to this value, so it must live until the call returns.
    const auto value = quorvane::json::Value::parse(params);
    ResidentRequest req;
    req.effect_type = "surface";
    req.input = input;
    req.parameters = &value;
    auto out = execute_effect_resident(req);
    ASSERT_TRUE(out) << params << out.error();
    EXPECT_EQ(out->kind, ResidentOutcomeKind::unchanged) << params;
    // Compares the buffer handle, not the pixels: a fresh buffer with equal contents would fail.
    EXPECT_EQ(out->frame.buffer, input.buffer) << params;
  }
}

}  // namespace
