// The resident arms of the warps through execute_effect_resident, against the CPU-visible
// dispatch of the same effects (which runs the same GPU program first).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using testing::ramp_frame;

TEST(WarpResidentArms, ResidentWarpsMatchTheDispatchedOnes) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 33, h = 21;
  const auto frame = ramp_frame(w, h);
  for (const char* text : {R"({"effectType":"swirl","swirlAngle":90})",
                           R"({"effectType":"distortion","distortionType":"kaleidoscope"})",
                           R"({"effectType":"mirror_tile","mirrorMode":"quad"})",
                           R"({"effectType":"tiny_planet","edgeMode":"mirror"})",
                           R"({"effectType":"droste"})",
                           R"({"effectType":"texture_displacement","mapSource":"procedural","procScale":8})"}) {
    const json::Value params = json::parse(text).value();
    effects::ResidentRequest req;
    req.effect_type = "distortion";
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, effects::ResidentOutcomeKind::frame) << text;
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    auto resident = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
    ASSERT_TRUE(resident.has_value());
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = "distortion";
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();
    EXPECT_EQ(*resident, visible->pixels) << text;
    EXPECT_NE(*resident, frame) << text;
  }
}

TEST(WarpResidentArms, MeshScanLineQuadAndCropArmsMatchTheDispatchedOnes) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 40, h = 30;
  const auto frame = ramp_frame(w, h);
  struct Case {
    const char* type;
    const char* params;
    uint32_t out_w, out_h;
    int tolerance;  // liquify's dispatched path is the CPU kernel
  };
  const Case cases[] = {
      {"distortion", R"({"effectType":"puppet_warp","pins":[{"id":"a","restX":0.5,"restY":0.5,"x":0.6,"y":0.5}]})", 40, 30, 0},
      {"distortion", R"({"effectType":"refraction"})", 40, 30, 0},
      {"distortion", R"({"effectType":"liquify","anchors":[{"kind":"twirl","x":0.5,"y":0.5,"radius":20,"strength":2}]})", 40, 30, 1},
      {"pixel_stretch", R"({})", 40, 30, 0},
      {"crop", R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":20,"scale":{"x":0.5,"y":0.4},"anchor":{"x":0.5,"y":0.5}},"canvasRotate":"cw90"})", 12, 20, 0}};
  for (const Case& c : cases) {
    const json::Value params = json::parse(c.params).value();
    effects::ResidentRequest req;
    req.effect_type = c.type;
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, effects::ResidentOutcomeKind::frame) << c.params;
    ASSERT_EQ(out->frame.width, c.out_w) << c.params;
    ASSERT_EQ(out->frame.height, c.out_h) << c.params;
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    auto resident = read_back_layer_buffer(*ctx, *b, b->size(), c.out_w, c.out_h);
    ASSERT_TRUE(resident.has_value());
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = c.type;
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();
    ASSERT_EQ(visible->pixels.size(), resident->size()) << c.params;
    size_t off = 0;
    for (size_t i = 0; i < resident->size(); ++i) {
      off += std::abs(int((*resident)[i]) - int(visible->pixels[i])) > c.tolerance;
    }
    EXPECT_LE(off, resident->size() / 500) << c.params;
  }
}

}  // namespace
}  // namespace quorvane::gpu
