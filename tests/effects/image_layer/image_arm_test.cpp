/*
 * Sends the image, ai_edit and ai_outpaint effects through the dispatcher, with assets taken from
 * the managed store, and checks that each reaches its drawing code or passes the layer through.
 */
#include <gtest/gtest.h>

#include "assets/asset_import.h"
#include "assets/asset_store.h"
#include "commands/assets/asset_commands.h"
#include "effects/dispatch/effect_dispatch.h"
#include "json/record.h"

namespace quorvane::effects {
namespace {

namespace qj = quorvane::json;

// The request keeps a pointer to the parameters. Callers may pass a temporary because it lives
// until the whole call expression ends.
std::expected<CpuFrame, std::string> run(std::string_view type, const std::vector<uint8_t>& px,
                                         uint32_t w, uint32_t h, const qj::Value& params) {
  DispatchRequest r;
  r.effect_type = type;
  r.pixels = px;
  r.width = r.canvas_width = w;
  r.height = r.canvas_height = h;
  r.parameters = &params;
  return dispatch_effect(r);
}

TEST(ImageArm, DispatchDrawsFromTheManagedStore) {
  const std::vector<uint8_t> layer(4 * 4 * 4, 0);
  // Without an asset id the frame passes through unchanged.
  auto out = run("image", layer, 4, 4, *qj::parse("{}"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->pixels, layer);

  std::vector<uint8_t> opaque(4 * 4 * 4, 255);
  auto meta = quorvane::assets::store_asset_bytes(quorvane::assets::managed_asset_store(),
                                                  *commands::assets::encode_rgba_png(opaque, 4, 4),
                                                  "white.png");
  ASSERT_TRUE(meta);
  out = run("image", layer, 4, 4, *qj::parse(R"({"assetId":")" + meta->assetId + R"("})"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->pixels, opaque);  // white stays white in Display P3

  // A fractional assetWidth is refused, not rounded. Only the prefix added to the message is
  // compared here.
  auto bad = run("image", layer, 4, 4, *qj::parse(R"({"assetWidth":1.5})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid image effect parameters: ")) << bad.error();

  // An upscale returns the asset's own size, here 4x4.
  auto edit = run("ai_edit", layer, 4, 4,
                  *qj::parse(R"({"assetId":")" + meta->assetId + R"(","effectType":"upscale"})"));
  ASSERT_TRUE(edit) << edit.error();
  EXPECT_EQ(edit->width, 4u);
  // The same buffer serves as a 2x8 frame, since both shapes need 64 bytes, and without an asset
  // it comes back unchanged.
  auto outpaint = run("ai_outpaint", layer, 2, 8, *qj::parse("{}"));
  ASSERT_TRUE(outpaint) << outpaint.error();
  EXPECT_EQ(outpaint->pixels, layer);
}

}  // namespace
}  // namespace quorvane::effects
