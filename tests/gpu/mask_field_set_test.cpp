// Field sets resolved on the GPU against the CPU field sets, the layer-mask rule and the
// resident field cache.
#include <gtest/gtest.h>

#include <cstring>

#include "core_test_frames.h"
#include "effects/effect_field_input/resident_field_set.h"

namespace quorvane::gpu {
namespace {

using effects::EffectFieldRequest;
using effects::FieldSemantic;
using testing::ramp_frame;

// A field holds one float per pixel, the same four bytes as an RGBA8 pixel, so the frame read-back
// works with the field's own width and height. The bytes are then reinterpreted as floats, and a
// failed read leaves zeros.
std::vector<float> floats_of(const GpuContext& ctx, const effects::ResidentField& f) {
  auto bytes = read_back_layer_buffer(ctx, f.buffer, f.buffer.size(), f.width, f.height);
  EXPECT_TRUE(bytes);
  std::vector<float> out(size_t{f.width} * f.height);
  if (bytes) std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

TEST(ResidentFieldSet, FrameFieldsMatchTheCpuSet) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 17, h = 13;
  const auto frame = ramp_frame(w, h);
  const std::vector<EffectFieldRequest> requests = {{"heightField", FieldSemantic::height, false},
                                                    {"edgeField", FieldSemantic::edge, false},
                                                    {"regionField", FieldSemantic::opacity, false}};
  // Only regionField is configured. The height and edge fields have no entry, so this also checks
  // that both resolvers treat an absent entry alike.
  const json::Value params = {
      {"regionField",
       {{"source", {{"kind", "sourceLuminance"}}}, {"threshold", 0.3}, {"blurPx", 1}}}};
  auto cpu = effects::resolve_field_set("glass", requests, params, frame, w, h);
  ASSERT_TRUE(cpu);
  auto gpu = effects::resolve_executor_field_set(*ctx, "glass", requests, params,
                                                 upload_layer_buffer(*ctx, frame), w, h);
  ASSERT_TRUE(gpu) << gpu.error();
  for (const auto& r : requests) {
    const auto values = floats_of(*ctx, gpu->fields.at(r.name));
    const auto& bytes = cpu->fields.at(r.name).mask.bytes;
    // The CPU set stores bytes and the GPU set floats, so the floats are rounded to bytes before
    // comparing. One step of difference is allowed for the rounding on the CPU side.
    int worst = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      worst = std::max(worst, std::abs(int(std::lround(values[i] * 255)) - int(bytes[i])));
    }
    EXPECT_LE(worst, 1) << r.name;
    EXPECT_EQ(gpu->fields.at(r.name).semantic, r.semantic);
  }
}

TEST(ResidentFieldSet, LayerMasksOfAnotherSizeAndMissingAssetsGiveShapedZeroFields) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 8, h = 6;
  const auto frame = ramp_frame(w, h);
  const std::vector<EffectFieldRequest> requests = {{"mask", FieldSemantic::opacity, false},
                                                    {"tex", FieldSemantic::height, false}};
  const json::Value params = {
      {"mask", {{"source", {{"kind", "layerMask"}}}, {"invert", true}}},
      {"tex", {{"source", {{"kind", "asset"}, {"assetId", "gone"}}}}}};
  // A 4 x 4 mask for an 8 x 6 frame: it has to be rejected for its size, not stretched to fit.
  const auto wrong = effects::zero_resident_field(*ctx, 4, 4, FieldSemantic::opacity);
  auto set = effects::resolve_resident_field_set(*ctx, "glass", requests, params,
                                                 upload_layer_buffer(*ctx, frame), w, h, wrong,
                                                 nullptr);
  ASSERT_TRUE(set) << set.error();
  // The mask is replaced by zeros first and inverted afterwards, which gives 1 everywhere. The
  // asset field has no invert and stays 0. Comparing whole vectors also checks that the substitute
  // has 48 values, the size of the frame and not of the rejected mask.
  EXPECT_EQ(floats_of(*ctx, set->fields.at("mask")), std::vector<float>(w * h, 1.0f));
  EXPECT_EQ(floats_of(*ctx, set->fields.at("tex")), std::vector<float>(w * h, 0.0f));
  // Must stop here on a wrong count, because the next lines index the list. The warnings come in
  // the order of the requests.
  ASSERT_EQ(set->warnings.size(), 2u);
  EXPECT_EQ(set->warnings[0].code, "missing-layer-mask");
  EXPECT_EQ(set->warnings[1].code, "missing-field-asset");
}

TEST(ResidentFieldSet, ProceduralFieldsAreUploadedOnce) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const std::vector<EffectFieldRequest> requests = {{"depthField", FieldSemantic::depth, false}};
  const json::Value params = json::Value::object();
  const LayerBuffer input = upload_layer_buffer(*ctx, ramp_frame(31, 9));
  auto first = effects::resolve_executor_field_set(*ctx, "lens", requests, params, input, 31, 9);
  auto second = effects::resolve_executor_field_set(*ctx, "lens", requests, params, input, 31, 9);
  ASSERT_TRUE(first && second);
  // The first set is still alive here, so an equal buffer means it was shared, not that a freed
  // one was handed out again. A second upload with the same contents would fail this check.
  EXPECT_TRUE(first->fields.at("depthField").buffer.same_buffer(second->fields.at("depthField").buffer));
  const auto values = floats_of(*ctx, second->fields.at("depthField"));
  // With odd sides there is an exact middle pixel: row 4 of 9 and column 15 of 31, index 139.
  // Index 0 is a corner, where the ramp has reached 1.
  EXPECT_LT(values[4 * 31 + 15], 0.05f);  // the centre of the radial ramp
  EXPECT_FLOAT_EQ(values[0], 1.0f);
}

}  // namespace
}  // namespace quorvane::gpu
