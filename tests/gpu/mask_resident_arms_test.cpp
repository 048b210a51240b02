// The resident arms of the keyers and of colour replace through execute_effect_resident,
// against the CPU-visible dispatch of the same effects.
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"

namespace quorvane::gpu {
namespace {

using testing::ramp_frame;

// `bytes` stays empty when the effect declined to run on the GPU or failed.
struct ResidentRun {
  effects::ResidentOutcomeKind kind;
  std::vector<uint8_t> bytes;
};

// Uploads the frame, runs the effect on the resident path and reads the outcome's frame back. The
// request keeps only a pointer to `params`, so they must outlive the call; the literals passed in
// the tests live until the end of the full expression.
ResidentRun resident(const GpuContext& ctx, std::string_view type, const json::Value& params,
             const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
  effects::ResidentRequest req;
  req.effect_type = type;
  req.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(ctx, frame)), w, h);
  req.parameters = &params;
  auto out = effects::execute_effect_resident(req);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  // An error is turned into not_resident, but the expectation above has already failed the test by
  // then, so an error cannot pass for a decline.
  ResidentRun run{out ? out->kind : effects::ResidentOutcomeKind::not_resident, {}};
  // An unchanged outcome is read back too, so it must carry a frame backed by a layer buffer. The
  // buffer pointer belongs to `out` and is used while that is alive.
  if (out && out->kind != effects::ResidentOutcomeKind::not_resident) {
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    auto bytes = read_back_layer_buffer(ctx, *b, b->size(), w, h);
    EXPECT_TRUE(bytes);
    if (bytes) run.bytes = std::move(*bytes);
  }
  return run;
}

// The reference path over plain pixels. On failure it returns an empty vector, which the size
// check in the caller turns into a stop.
std::vector<uint8_t> cpu(std::string_view type, const json::Value& params,
                         const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
  effects::DispatchRequest req;
  req.effect_type = type;
  req.pixels = frame;
  req.width = w;
  req.height = h;
  req.parameters = &params;
  auto out = effects::dispatch_effect(req);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? out->pixels : std::vector<uint8_t>{};
}

TEST(MaskResidentArms, KeysAndColourReplaceMatchTheCpuPath) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 17, h = 13;
  const auto frame = ramp_frame(w, h);
  struct Case {
    const char* type;
    json::Value params;
  };
  // Covers both keys with and without a feather, the feather in pixels and in percent, and a
  // non-contiguous colour replace.
  const Case cases[] = {
      {"matte", {{"effectType", "luma_key"}, {"threshold", 0.4}, {"softness", 0.2}}},
      {"matte", {{"effectType", "luma_key"}, {"feather", 2}, {"featherUnit", "px"}}},
      {"matte", {{"effectType", "color_key"}, {"keyColor", "#ff2010"}, {"tolerance", 0.3}}},
      {"matte",
       {{"effectType", "color_key"}, {"tolerance", 0.5}, {"feather", 10}, {"featherUnit", "%"}}},
      {"filter",
       {{"effectType", "color_replace"}, {"hasSeed", true}, {"contiguous", false},
        {"tolerance", 90}, {"feather", 1}, {"mode", "hue_shift"}, {"hueShift", 90}}},
  };
  for (const Case& c : cases) {
    const ResidentRun r = resident(*ctx, c.type, c.params, frame, w, h);
    // Checked before the pixels: a decline would leave `bytes` empty and there would be nothing to
    // compare.
    ASSERT_EQ(r.kind, effects::ResidentOutcomeKind::frame) << c.params.dump();
    const auto want = cpu(c.type, c.params, frame, w, h);
    ASSERT_EQ(r.bytes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_LE(std::abs(int(want[i]) - int(r.bytes[i])), 1) << c.params.dump() << " at " << i;
    }
  }
}

TEST(MaskResidentArms, DeclinesAndPassThroughs) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const auto frame = ramp_frame(4, 4);
  // Without a seed there is no colour to select, so the effect is handled and leaves the frame
  // alone. That differs from a decline, which would send the caller to another path.
  EXPECT_EQ(resident(*ctx, "filter", {{"effectType", "color_replace"}, {"hasSeed", false}}, frame,
                     4, 4)
                .kind,
            effects::ResidentOutcomeKind::unchanged);
  // A contiguous selection is declined, unlike the non-contiguous one in the test above.
  EXPECT_EQ(resident(*ctx, "filter",
                     {{"effectType", "color_replace"}, {"hasSeed", true}, {"contiguous", true}},
                     frame, 4, 4)
                .kind,
            effects::ResidentOutcomeKind::not_resident);
  // Not under another type, and no matte sub-kind without an effectType text.
  EXPECT_EQ(resident(*ctx, "color_replace", {{"effectType", "color_replace"}, {"hasSeed", false}},
                     frame, 4, 4)
                .kind,
            effects::ResidentOutcomeKind::not_resident);
  EXPECT_EQ(resident(*ctx, "matte", json::Value::object(), frame, 4, 4).kind,
            effects::ResidentOutcomeKind::not_resident);
}

}  // namespace
}  // namespace quorvane::gpu
