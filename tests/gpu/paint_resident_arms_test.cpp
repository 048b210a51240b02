// The resident arms of pixelate, ASCII, anisotropic Kuwahara, brush and sparkle through
// execute_effect_resident, against the CPU-visible dispatch of the same effects, and the
// cases in which they hand the input back or decline.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using effects::ResidentOutcomeKind;
using testing::ramp_frame;

// The params are JSON text, parsed anew for each case. The kind is read only by the test that
// compares outcomes; the error cases leave it value-initialised.
struct Case {
  const char* type;
  const char* params;
  ResidentOutcomeKind kind;
};

// Each case uploads the same frame and runs the resident path first. Only a frame outcome goes on
// to the second half, where the result is read back and compared byte by byte with what
// dispatch_effect makes of the same pixels and parameters.
TEST(PaintResidentArms, MatchTheDispatchedEffectsOrHandTheInputBack) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  // Neither side is a multiple of the first case's 7 by 4 blocks: 61 = 8 * 7 + 5 and 37 = 9 * 4 +
  // 1.
  const uint32_t w = 61, h = 37;
  const auto frame = ramp_frame(w, h);
  constexpr auto frame_kind = ResidentOutcomeKind::frame;
  const Case cases[] = {
      {"data_corruption", R"({"effectType":"pixelate","blockWidth":7,"blockWidthUnit":"px","blockHeight":4,"blockHeightUnit":"px"})", frame_kind},
      {"data_corruption", R"({"effectType":"pixelate","blockWidth":12,"lockAspect":true,"sample":"center","offsetX":2})", frame_kind},
      {"data_corruption", R"({"effectType":"pixelate","sample":"median"})", ResidentOutcomeKind::not_resident},
      {"texture", R"({"effectType":"ascii","cellSize":6})", frame_kind},
      {"texture", R"({"effectType":"ascii","cellSize":9,"colorMode":"color","invert":true})", frame_kind},
      {"anisotropic_kuwahara", R"({"kernelRadius":4,"iterations":2,"oilStrength":0.6})", frame_kind},
      {"brush", R"({"strokes":[{"strokeId":"a","x":0.3,"y":0.4,"size":20},{"strokeId":"a","x":0.4,"y":0.45,"size":20},)"
                R"({"strokeId":"b","x":0.6,"y":0.5,"size":30,"mode":"erase"},{"strokeId":"c","x":0.7,"y":0.3,"size":25,"mode":"burn","color":"#3060ff"}]})",
       frame_kind},
      {"brush", R"({"strokes":[]})", ResidentOutcomeKind::unchanged},
      {"surface", R"({"effectType":"sparkle","density":4000,"size":6,"placement":"highlights","highlightThreshold":0.5})", frame_kind},
      {"surface", R"({"effectType":"sparkle","density":3000,"size":5,"placement":"random","shape":"star6","color":"#ffcc88"})", frame_kind},
      {"surface", R"({"effectType":"sparkle","density":0})", ResidentOutcomeKind::unchanged},
  };
  for (const Case& c : cases) {
    const json::Value params = json::parse(c.params).value();
    // Kept in a named pointer because the unchanged cases compare its address after the call.
    auto input = std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame));
    effects::ResidentRequest req;
    req.effect_type = c.type;
    req.input = effects::resident_frame_of(input, w, h);
    // The request stores only a pointer, so params has to outlive the call that reads it.
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, c.kind) << c.params;
    if (c.kind == ResidentOutcomeKind::unchanged) {
      // Compares addresses, not contents: an equal copy of the input would fail.
      EXPECT_EQ(effects::layer_buffer_of(out->frame), input.get()) << c.params;
    }
    // An unchanged or declined effect has produced no new pixels to compare.
    if (c.kind != frame_kind) continue;
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    ASSERT_NE(b, nullptr);
    auto resident = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
    ASSERT_TRUE(resident.has_value());
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = c.type;
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();
    ASSERT_EQ(visible->pixels.size(), resident->size());
    int worst = 0;
    for (size_t i = 0; i < resident->size(); ++i) {
      worst = std::max(worst, std::abs(int((*resident)[i]) - int(visible->pixels[i])));
    }
    // One step of difference per byte is allowed, alpha included: 200 against 201 passes, 200
    // against 202 fails.
    EXPECT_LE(worst, 1) << c.params;
    // The comparison above would also hold if both paths returned the input untouched, so the
    // result must differ from it somewhere.
    EXPECT_NE(*resident, frame) << c.params;
  }
}

TEST(PaintResidentArms, ParameterErrorsEndTheEffect) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const auto frame = ramp_frame(8, 8);
  const Case cases[] = {
      {"data_corruption", R"({"effectType":"pixelate","blockWidth":"big"})", {}},
      {"texture", R"({"effectType":"ascii","cellSize":"big"})", {}},
      {"anisotropic_kuwahara", R"({"iterations":"many"})", {}},
      {"brush", R"({"strokes":5})", {}},
      {"surface", R"({"effectType":"sparkle","density":"lots"})", {}},
  };
  // Each case gives one parameter a value of the wrong type, such as text for a size or a number
  // for the stroke list.
  for (const Case& c : cases) {
    const json::Value params = json::parse(c.params).value();
    effects::ResidentRequest req;
    req.effect_type = c.type;
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), 8, 8);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    // A bad parameter has to come back as an error. Declining with not_resident would still be a
    // successful result and would fail here.
    ASSERT_FALSE(out) << c.params;
    EXPECT_TRUE(out.error().starts_with("Invalid ")) << out.error();
  }
}

TEST(PaintResidentArms, CancelledRenderStopsKuwaharaBeforeItsFirstPass) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const auto frame = ramp_frame(8, 8);
  const json::Value params = json::parse(R"({"iterations":3})").value();
  effects::ResidentRequest req;
  req.effect_type = "anisotropic_kuwahara";
  req.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), 8, 8);
  req.parameters = &params;
  {
    effects::runtime::RenderGenerationScope scope(5, false);
    // The scope runs as generation 5 and the watermark is raised to the same number, so a
    // generation equal to the watermark already counts as cancelled. It is raised before the call,
    // which is why the error names pass 0 although three iterations were asked for.
    effects::runtime::raise_cancel_watermark(5);
    auto out = effects::execute_effect_resident(req);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "RENDER_CANCELLED:anisotropic_kuwahara cancelled at resident pass 0");
  }
  // The watermark is not undone by the end of the scope, so it is reset here to keep the
  // cancellation from reaching tests that run later in the same process.
  effects::runtime::reset_render_watermarks_for_tests();
}

}  // namespace
}  // namespace quorvane::gpu
