// The smart_mask row of the editor's dispatch, end to end over the managed asset store.
#include <gtest/gtest.h>

#include "assets/asset_import.h"
#include "smart_mask/smart_mask_inference.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/smart_mask/smart_mask_render.h"
#include "json/record.h"

namespace quorvane::effects {
namespace {

namespace assets = quorvane::assets;

std::expected<CpuFrame, std::string> run(const std::vector<uint8_t>& px, uint32_t w, uint32_t h,
                                         const std::string& params_json) {
  const auto params = json::parse(params_json);
  EXPECT_TRUE(params);
  DispatchRequest r;
  r.effect_type = "smart_mask";
  r.pixels = px;
  r.width = r.canvas_width = w;
  r.height = r.canvas_height = h;
  r.parameters = &*params;
  return dispatch_effect(r);
}

void store_matte(const std::string& id, const std::vector<uint8_t>& grey, uint32_t w,
                 uint32_t h) {
  auto png = quorvane::smart_mask::encode_smart_mask_png({w, h, grey});
  ASSERT_TRUE(png) << png.error();
  ASSERT_TRUE(assets::import_typed_asset_bytes(assets::managed_asset_store(), id, *png, "m.png"));
}

const std::vector<uint8_t> kLayer = {1, 2, 3, 200, 4, 5, 6, 200};

TEST(SmartMaskArm, CompositesTheRecordsMatte) {
  store_matte("asset-arm-matte", {0, 255}, 2, 1);
  auto out = run(kLayer, 2, 1, R"({"assetId":"asset-arm-matte","featherPx":0})");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->pixels, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 200}));
  EXPECT_EQ(out->width, 2u);
  // No matte named: the layer passes through.
  out = run(kLayer, 2, 1, "{}");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->pixels, kLayer);
}

TEST(SmartMaskArm, RenderTimeMatteReplacesTheRecordsAssetForThisRender) {
  // The matte stored under the id that this frame derives for the whole-image model; the
  // record names another matte, the inverse one. The stored matte is found before any model
  // is looked for (none is installed here).
  smart_mask::SmartMaskParameters p;
  p.autoRegenerate = true;
  const std::string key =
      smart_mask_render_cache_key(p, "birefnet-lite-v1", kLayer.data(), kLayer.size(), 2, 1);
  store_matte(smart_mask_render_asset_id(key), {0, 255}, 2, 1);
  store_matte("asset-arm-inverse", {255, 0}, 2, 1);
  auto out = run(kLayer, 2, 1,
                 R"({"autoRegenerate":true,"assetId":"asset-arm-inverse","featherPx":0})");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->pixels, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 200}));
  // Without autoRegenerate the record's own matte applies.
  out = run(kLayer, 2, 1, R"({"assetId":"asset-arm-inverse","featherPx":0})");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->pixels, (std::vector<uint8_t>{1, 2, 3, 200, 4, 5, 6, 0}));
}

TEST(SmartMaskArm, ErrorsEndTheEffect) {
  struct Case {
    const char* params;
    std::string error;  // a prefix ending in ": " or the whole text
  };
  const Case cases[] = {
      {R"({"threshold":"high"})", "Invalid Smart Mask parameters: "},
      {R"({"polarity":"sideways"})", "Invalid Smart Mask parameters: "},
      {R"({"autoRegenerate":true,"modelId":"xyz"})",
       "SMART_MASK_UNSUPPORTED:unknown Smart Mask model id xyz"},
  };
  for (const auto& c : cases) {
    auto out = run(kLayer, 2, 1, c.params);
    ASSERT_FALSE(out) << c.params;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
      EXPECT_GT(out.error().size(), c.error.size()) << out.error();
    } else {
      EXPECT_EQ(out.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorvane::effects
