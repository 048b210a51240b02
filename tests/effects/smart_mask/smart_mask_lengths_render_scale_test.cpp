// The smart mask's shaping lengths (the feather's sigma and the cleanup radius, both in pixels)
// follow the render scale: a length of 2L pixels at scale 0.5 gives the frame that L pixels
// give at scale 1, so a reduced preview shapes the matte as the full render does.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/asset_import.h"
#include "effects/dispatch/effect_dispatch.h"
#include "json/value.h"
#include "smart_mask/smart_mask_inference.h"

namespace quorvane::effects {
namespace {

constexpr uint32_t kSmartScaleW = 48;
constexpr uint32_t kSmartScaleH = 32;

// A matte with a large subject holding a 5 x 5 hole, a 5 x 5 island and a 2 x 2 island, so a
// cleanup radius of 2 (areas below 13 pixels) and one of 4 (below 51) clean up differently.
std::vector<uint8_t> smart_scale_matte() {
  std::vector<uint8_t> m(size_t{kSmartScaleW} * kSmartScaleH, 0);
  auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t v) {
    for (uint32_t y = y0; y < y0 + h; ++y) {
      for (uint32_t x = x0; x < x0 + w; ++x) m[size_t{y} * kSmartScaleW + x] = v;
    }
  };
  fill(4, 4, 22, 22, 230);
  fill(12, 12, 5, 5, 0);
  fill(34, 6, 5, 5, 255);
  fill(38, 22, 2, 2, 255);
  return m;
}

std::vector<uint8_t> smart_scale_layer() {
  std::vector<uint8_t> p(size_t{kSmartScaleW} * kSmartScaleH * 4);
  for (size_t i = 0; i < p.size() / 4; ++i) {
    p[i * 4] = uint8_t(i * 7), p[i * 4 + 1] = uint8_t(i * 3), p[i * 4 + 2] = uint8_t(255 - i);
    p[i * 4 + 3] = 255;
  }
  return p;
}

void smart_scale_store_matte() {
  auto png = quorvane::smart_mask::encode_smart_mask_png(
      {kSmartScaleW, kSmartScaleH, smart_scale_matte()});
  ASSERT_TRUE(png) << png.error();
  ASSERT_TRUE(assets::import_typed_asset_bytes(assets::managed_asset_store(),
                                               "asset-smart-scale-matte", *png, "m.png"));
}

std::vector<uint8_t> smart_scale_run(const std::string& lengths, float scale) {
  const auto params =
      json::parse(R"({"assetId":"asset-smart-scale-matte","mode":"mask",)" + lengths + "}");
  EXPECT_TRUE(params.has_value());
  if (!params) return {};
  const auto layer = smart_scale_layer();
  DispatchRequest r;
  r.effect_type = "smart_mask";
  r.pixels = layer;
  r.width = r.canvas_width = kSmartScaleW;
  r.height = r.canvas_height = kSmartScaleH;
  r.parameters = &*params;
  r.render_scale = scale;
  auto out = dispatch_effect(r);
  EXPECT_TRUE(out.has_value()) << lengths << ": " << out.error();
  return out ? out->pixels : std::vector<uint8_t>{};
}

TEST(SmartMaskLengthsRenderScale, PixelLengthsFollowTheScale) {
  smart_scale_store_matte();
  struct Case {
    const char* name;
    const char* length;   // L at scale 1
    const char* doubled;  // 2L at scale 0.5
  };
  const Case cases[] = {
      {"feather", R"("featherPx":1)", R"("featherPx":2)"},
      {"cleanup radius", R"("featherPx":0,"cleanupRadiusPx":2)",
       R"("featherPx":0,"cleanupRadiusPx":4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto full = smart_scale_run(c.length, 1.0f);
    ASSERT_EQ(full.size(), size_t{kSmartScaleW} * kSmartScaleH * 4);
    EXPECT_EQ(smart_scale_run(c.doubled, 0.5f), full);
    // The doubled length at full scale is another picture, so the equality says something.
    EXPECT_NE(smart_scale_run(c.doubled, 1.0f), full);
  }
}

}  // namespace
}  // namespace quorvane::effects
