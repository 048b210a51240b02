// The resident arms of the glitch kinds with GPU passes through execute_effect_resident,
// against the CPU-visible dispatch of the same effects (which runs the same passes first), and
// the cases in which they hand the input back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using effects::ResidentOutcomeKind;
using testing::ramp_frame;

TEST(GlitchResidentArms, MatchTheDispatchedEffectsOrHandTheInputBack) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 53, h = 39;
  const auto frame = ramp_frame(w, h);
  constexpr auto made = ResidentOutcomeKind::frame;
  constexpr auto same = ResidentOutcomeKind::unchanged;
  struct Case {
    const char* type;
    const char* params;
    ResidentOutcomeKind kind;
  };
  const Case cases[] = {
      {"data_corruption", R"({"effectType":"sample_hold","holdAngle":30,"holdDecay":0.3})", made},
      {"data_corruption", R"({"effectType":"block_sort","blockSortSize":8,"blockSortSizeUnit":"px","sortMode":"shuffle"})", made},
      {"data_corruption", R"({"effectType":"dc_block_shift","dcBlockSize":4,"dcBlockSizeUnit":"px","errorRate":0.5,"errorStrength":0.5})", made},
      {"data_corruption", R"({"effectType":"wavelet_smear"})", made},
      {"data_corruption", R"({"effectType":"data_mosh","moshIterations":5,"motionAmount":2,"motionAmountUnit":"px"})", made},
      {"data_corruption", R"({"effectType":"data_mosh","moshIterations":0})", same},
      {"distortion", R"({"effectType":"bloom_mosh","iterations":4,"amount":1.5,"amountUnit":"px","bloomDecay":0.03})", made},
      {"distortion", R"({"effectType":"bloom_mosh","iterations":4,"amount":0})", same},
      {"distortion", R"({"effectType":"block_mosh","iterations":3,"blockSize":6,"blockSizeUnit":"px"})", made},
      {"distortion", R"({"effectType":"block_mosh","iterations":0})", same},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const json::Value params = json::parse(c.params).value();
    auto input = std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame));
    effects::ResidentRequest req;
    req.effect_type = c.type;
    req.input = effects::resident_frame_of(input, w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, c.kind);
    if (c.kind == same) {
      EXPECT_EQ(effects::layer_buffer_of(out->frame), input.get());
      continue;
    }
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
    EXPECT_EQ(visible->pixels, *resident);
    EXPECT_NE(*resident, frame);
  }
}

}  // namespace
}  // namespace quorvane::gpu
