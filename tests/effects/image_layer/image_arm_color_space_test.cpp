// The image arm decodes its asset for the canvas colour space that the request's application
// handle carries: an sRGB picture drawn on an sRGB canvas keeps its values, on a Display P3
// canvas (or for a handle that names no space) it is converted.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "assets/asset_import.h"
#include "assets/asset_store.h"
#include "commands/assets/asset_commands.h"
#include "effects/dispatch/app_handle.h"
#include "effects/dispatch/effect_dispatch.h"
#include "json/record.h"

namespace quorvane::effects {
namespace {

namespace qj = quorvane::json;

TEST(ImageArm, AssetIsDecodedForTheCanvasColourSpace) {
  // An opaque sRGB red picture without colour information (read as sRGB).
  std::vector<uint8_t> red;
  for (int i = 0; i < 4; ++i) red.insert(red.end(), {255, 0, 0, 255});
  auto meta =
      quorvane::assets::store_asset_bytes(quorvane::assets::managed_asset_store(),
                                          *commands::assets::encode_rgba_png(red, 2, 2), "red.png");
  ASSERT_TRUE(meta) << meta.error();
  const qj::Value params = *qj::parse(R"({"assetId":")" + meta->assetId + R"("})");
  const std::vector<uint8_t> layer(2 * 2 * 4, 0);

  struct Case {
    const char* label;
    std::optional<image::ColorSpace> canvas;
    bool srgb_values;
  };
  for (const Case& c : {Case{"sRGB canvas", image::ColorSpace::Srgb, true},
                        Case{"Display P3 canvas", image::ColorSpace::DisplayP3, false},
                        Case{"no canvas space", std::nullopt, false},
                        Case{"sRGB canvas again", image::ColorSpace::Srgb, true}}) {
    AppHandle app;
    app.set_canvas_color_space(c.canvas);
    DispatchRequest r;
    r.effect_type = "image";
    r.pixels = layer;
    r.width = r.canvas_width = 2;
    r.height = r.canvas_height = 2;
    r.parameters = &params;
    r.app = &app;
    auto out = dispatch_effect(r);
    ASSERT_TRUE(out) << c.label << ": " << out.error();
    ASSERT_EQ(out->pixels.size(), 16u) << c.label;
    const std::vector<uint8_t> px(out->pixels.begin(), out->pixels.begin() + 4);
    if (c.srgb_values) {
      EXPECT_EQ(px, (std::vector<uint8_t>{255, 0, 0, 255})) << c.label;
    } else {
      // sRGB red inside the wider Display P3 gamut: less than full red, some green and blue.
      EXPECT_LT(px[0], 245) << c.label;
      EXPECT_GT(px[1], 20) << c.label;
      EXPECT_GT(px[2], 10) << c.label;
      EXPECT_EQ(px[3], 255) << c.label;
    }
  }
}

}  // namespace
}  // namespace quorvane::effects
