#include "effects/smart_mask/smart_mask_render.h"

#include <gtest/gtest.h>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "smart_mask/smart_mask_inference.h"
#include "smart_mask/test_models.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

// ONNX Runtime keeps a small allocation of its own past the end of the process (it is
// never reachable from the editor's code).
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its exact C name, so it must keep its name and linkage. The
  // pattern hides leaks whose stack passes through that library, and no others.
  return "leak:libonnxruntime.so\n";
}

namespace quorvane::effects {
namespace {

namespace assets = quorvane::assets;
namespace sm = quorvane::smart_mask;

// An app whose model folders are all empty: any model run fails.
sm::SmartMaskApp app_without_models(const std::filesystem::path& dir,
                                    const assets::AssetStore& store) {
  // Both model locations point at the same empty directory, which the caller's TempDir has to keep
  // in place while the app is in use.
  return sm::new_smart_mask_app(sm::SmartMaskLocations{dir, dir}, store);
}

// autoRegenerate is off by default, and without it rendering returns no matte at all.
smart_mask::SmartMaskParameters auto_params() {
  smart_mask::SmartMaskParameters p;
  p.autoRegenerate = true;
  return p;
}

// The id defaults to a fixed text because it has no influence on the content key.
smart_mask::SmartMaskSamPrompt prompt(float x, float y, SmartMaskPromptOp op,
                                      std::string id = "p") {
  smart_mask::SmartMaskSamPrompt s;
  s.id = std::move(id);
  s.x = x;
  s.y = y;
  s.op = op;
  return s;
}

TEST(SmartMaskRender, NoMatteApplies) {
  quorvane::testing::TempDir dir;
  const auto store = assets::new_asset_store();
  const auto app = app_without_models(dir.path(), store);
  // Sixteen bytes fit 2 x 2 RGBA. The zero-sized rows pass the same length and still succeed, so
  // an empty frame is not reported as a length mismatch.
  const std::vector<uint8_t> px(16, 7);
  struct Case {
    const char* name;
    smart_mask::SmartMaskParameters params;
    uint32_t width, height;
  };
  smart_mask::SmartMaskParameters off;
  smart_mask::SmartMaskParameters sam_empty = auto_params();
  // The prompt list stays empty, which means there is nothing to segment; no model is looked for,
  // or this app would return an error.
  sam_empty.regionMode = SmartMaskRegionMode::sam;
  const Case cases[] = {
      {"autoRegenerate off", off, 2, 2},
      {"zero width", auto_params(), 0, 2},
      {"zero height", auto_params(), 2, 0},
      {"sam without prompts", sam_empty, 2, 2},
  };
  for (const auto& c : cases) {
    auto r = render_smart_mask_params(c.params, px.data(), px.size(), c.width, c.height, app,
                                      store);
    // The result has two layers: the outer one says that no error occurred, the inner one whether
    // a matte applies. Here the call succeeds and the inner value is empty.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_FALSE(*r) << c.name;
  }
}

TEST(SmartMaskRender, ErrorTexts) {
  quorvane::testing::TempDir dir;
  const auto store = assets::new_asset_store();
  const auto app = app_without_models(dir.path(), store);
  const std::vector<uint8_t> px(16, 7);
  // Unknown ids are reported as unsupported even though no model is installed, so the id is
  // checked before the model folder.
  smart_mask::SmartMaskParameters xyz = auto_params();
  xyz.modelId = "xyz";
  smart_mask::SmartMaskParameters sam = auto_params();
  sam.regionMode = SmartMaskRegionMode::sam;
  sam.samPrompts = {prompt(0.5f, 0.5f, SmartMaskPromptOp::add)};
  sam.samModelId = "abc";
  smart_mask::SmartMaskParameters sam_with_matte_id = sam;  // the other model's id is not looked at
  // With samModelId cleared the default prompt model is used. The unknown modelId "xyz" must not
  // matter in sam mode, so the error expected is the missing EfficientSAM manifest.
  sam_with_matte_id.samModelId.reset();
  sam_with_matte_id.modelId = "xyz";
  struct Case {
    const char* name;
    smart_mask::SmartMaskParameters params;
    size_t length;
    uint32_t width, height;
    std::string error;
  };
  // In the second row 2^31 x 2^31 is 2^62 pixels, and four bytes for each make 2^64, which wraps
  // to 0 in 64 bits. It has to be refused as a dimension error before any length is compared with
  // such a product.
  const Case cases[] = {
      {"one byte short", auto_params(), 15, 2, 2,
       "SMART_MASK_INPUT:render buffer length 15 != 2x2x4 (16)"},
      {"dimensions past 2^62 pixels", auto_params(), 16, 2147483648u, 2147483648u,
       "SMART_MASK_INPUT:invalid render dimensions 2147483648x2147483648"},
      {"unknown matte model", xyz, 16, 2, 2,
       "SMART_MASK_UNSUPPORTED:unknown Smart Mask model id xyz"},
      {"unknown prompt model", sam, 16, 2, 2,
       "SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id abc"},
      {"no matte model installed", auto_params(), 16, 2, 2, "SMART_MASK_MODEL:Smart Mask manifest missing from models/birefnet"},
      {"no prompt model installed", sam_with_matte_id, 16, 2, 2, "SMART_MASK_SAM_MODEL:EfficientSAM manifest missing from models/efficientsam"},
  };
  for (const auto& c : cases) {
    auto r = render_smart_mask_params(c.params, px.data(), c.length, c.width, c.height, app,
                                      store);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // The conversion helper checks the length itself and has its own wording, distinct from the one
  // in the table above.
  auto image = rgba_image_from_render_buffer(px.data(), 15, 2, 2);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "SMART_MASK_INPUT:render buffer length 15 cannot form 2x2 RGBA");
  image = rgba_image_from_render_buffer(px.data(), 16, 2, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, px);
}

TEST(SmartMaskRender, ContentKey) {
  const std::vector<uint8_t> one = {1, 2, 3, 4};
  // The digests of the key bytes, worked out apart from this code.
  EXPECT_EQ(smart_mask_render_cache_key(auto_params(), "birefnet-lite-v1", one.data(), 4, 1, 1),
            "render:smart-mask:a7118c0a27b4d04dd81107e96cd1a2ae");
  smart_mask::SmartMaskParameters sam = auto_params();
  sam.regionMode = SmartMaskRegionMode::sam;
  // The x values sit on the limits 1 and 0, so the changes below can push them past the range and
  // must leave the key as it is.
  sam.samPrompts = {prompt(1.0f, 0.25f, SmartMaskPromptOp::subtract),
                    prompt(0.0f, 0.5f, SmartMaskPromptOp::add)};
  const auto base = smart_mask_render_cache_key(sam, "efficientsam-ti-v1", one.data(), 4, 1, 1);
  EXPECT_EQ(base, "render:smart-mask:469422e8bed31ee6be3df9b24ea444b1");

  // Works on copies of the parameters, pixels and size, so that each change is compared with the
  // same base.
  auto key_of = [&](auto change) {
    smart_mask::SmartMaskParameters p = sam;
    std::vector<uint8_t> px = one;
    uint32_t w = 1, h = 1;
    change(p, px, w, h);
    return smart_mask_render_cache_key(p, "efficientsam-ti-v1", px.data(), px.size(), w, h);
  };
  using P = smart_mask::SmartMaskParameters&;
  using B = std::vector<uint8_t>&;
  // Coordinates are clamped to 0..1 before they enter the key: 1.7 counts as 1, and -3 further
  // down counts as 0.
  EXPECT_EQ(key_of([](P p, B, uint32_t&, uint32_t&) { p.samPrompts[0].x = 1.7f; }), base);
  EXPECT_EQ(key_of([](P p, B, uint32_t&, uint32_t&) { p.samPrompts[1].y = 0.5f; }), base);
  EXPECT_EQ(key_of([](P p, B, uint32_t&, uint32_t&) { p.samPrompts[1].x = -3.0f; }), base);
  // Renaming a prompt does not alter the matte, so it must not force another model run.
  EXPECT_EQ(key_of([](P p, B, uint32_t&, uint32_t&) { p.samPrompts[0].id = "renamed"; }), base);
  EXPECT_NE(key_of([](P p, B, uint32_t&, uint32_t&) {
              p.samPrompts[0].op = SmartMaskPromptOp::add;
            }),
            base);
  EXPECT_NE(key_of([](P p, B, uint32_t&, uint32_t&) {
              // Swapping two prompts changes the key: the order counts, not just the set.
              std::swap(p.samPrompts[0], p.samPrompts[1]);
            }),
            base);
  EXPECT_NE(key_of([](P, B px, uint32_t&, uint32_t&) { px[2] ^= 1; }), base);
  const std::vector<uint8_t> eight(8, 9);
  // The same eight bytes form either 2 x 1 or 1 x 2, so the size has to be part of the key.
  EXPECT_NE(smart_mask_render_cache_key(sam, "efficientsam-ti-v1", eight.data(), 8, 2, 1),
            smart_mask_render_cache_key(sam, "efficientsam-ti-v1", eight.data(), 8, 1, 2));
}

TEST(SmartMaskRender, StoredMatteIsReusedWithoutAModel) {
  quorvane::testing::TempDir dir;
  const auto store = assets::new_asset_store();
  const auto app = app_without_models(dir.path(), store);
  const std::vector<uint8_t> one = {1, 2, 3, 4};
  // The id derived from the key above, holding a matte already.
  const std::string id = "asset-c8205b9a6d96ec782b8d80b456388223";
  auto png = sm::encode_smart_mask_png({1, 1, {200}});
  ASSERT_TRUE(png) << png.error();
  // The matte is stored before rendering, under the id that this one-pixel frame derives. The
  // lookup must therefore succeed before a model is needed, because this app has none.
  ASSERT_TRUE(assets::import_typed_asset_bytes(store, id, *png, "m.png"));
  for (const char* model_id : {"", "birefnet-lite-v1"}) {
    smart_mask::SmartMaskParameters p = auto_params();
    // Leaving modelId unset and naming birefnet-lite-v1 must lead to the same key and the same
    // asset.
    if (*model_id != 0) p.modelId = model_id;
    auto r = render_smart_mask_params(p, one.data(), 4, 1, 1, app, store);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->assetId, id);
    EXPECT_EQ((*r)->assetMeta.assetId, id);
    EXPECT_EQ((*r)->cacheKey, "render:smart-mask:a7118c0a27b4d04dd81107e96cd1a2ae");
    EXPECT_EQ((*r)->modelId, "birefnet-lite-v1");
  }
}

// Every pixel of the decoded stored matte, which must have the frame's size.
std::vector<uint8_t> stored_matte(const assets::AssetStore& store, const std::string& id,
                                  uint32_t width, uint32_t height) {
  auto image = assets::get_decoded_asset_image(store, id);
  EXPECT_TRUE(image);
  // ASSERT macros cannot be used in a function that returns a value, so a failed decode is
  // recorded above and the function leaves here before reading the image.
  if (!image) return {};
  EXPECT_EQ(image->width, width);
  EXPECT_EQ(image->height, height);
  std::vector<uint8_t> grey;
  // The decoded image has four bytes per pixel; grey repeats in the colour channels, so the first
  // byte of each is enough.
  for (size_t i = 0; i < image->pixels.size(); i += 4) grey.push_back(image->pixels[i]);
  return grey;
}

// The stand-in models (tests/smart_mask/test_models.h): the whole-image matte is the red
// plane; the prompt model keeps the red plane's sign around one half for an "add" prompt
// and flips it for a lone "subtract" prompt.
TEST(SmartMaskRender, ModelRunStoresTheMatteAndTheNextRenderReusesIt) {
  quorvane::testing::TempDir empty;
  const auto app = sm::test::test_app(empty.path());
  const auto& store = app.assets;
  // Shares the store of the first app but finds no models, so a matte it returns can only come
  // from that store.
  const auto no_models = app_without_models(empty.path(), store);
  constexpr uint32_t W = 6, H = 4;
  std::vector<uint8_t> red;
  for (uint32_t i = 0; i < W * H; ++i) red.insert(red.end(), {255, 0, 0, 255});
  smart_mask::SmartMaskParameters sam = auto_params();
  sam.regionMode = SmartMaskRegionMode::sam;
  sam.samPrompts = {prompt(0.5f, 0.5f, SmartMaskPromptOp::add)};
  smart_mask::SmartMaskParameters subtract = sam;
  // Differs from the add case only in the operation, which is part of the key, so this case runs
  // the model again and does not pick up the add matte.
  subtract.samPrompts[0].op = SmartMaskPromptOp::subtract;
  struct Case {
    const char* name;
    smart_mask::SmartMaskParameters params;
    const char* model_id;
    const char* mode;
    uint8_t matte;
  };
  const Case cases[] = {
      {"whole-image model", auto_params(), "birefnet-lite-v1", "auto", 255},
      {"prompt model, add", sam, "efficientsam-ti-v1", "sam", 255},
      {"prompt model, subtract", subtract, "efficientsam-ti-v1", "sam", 0},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the count of stored messages at one.
    test_support::LogCapture logs;
    auto r = render_smart_mask_params(c.params, red.data(), red.size(), W, H, app, store);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_TRUE(*r) << c.name;
    const auto& m = **r;
    EXPECT_EQ(m.modelId, c.model_id);
    ASSERT_TRUE(m.cacheKey.starts_with("render:smart-mask:")) << m.cacheKey;
    // "render:smart-mask:" has 18 characters, followed by 32 hex digits.
    EXPECT_EQ(m.cacheKey.size(), 18u + 32u);
    EXPECT_EQ(m.assetId, smart_mask_render_asset_id(m.cacheKey));
    EXPECT_EQ(m.assetMeta.assetId, m.assetId);
    // substr(6) drops "asset-", so the filename carries only the digest part of the id.
    EXPECT_EQ(m.assetMeta.filename, "smart-mask-render-" + m.assetId.substr(6) + ".png");
    EXPECT_EQ(m.assetMeta.width, W);
    EXPECT_EQ(m.assetMeta.height, H);
    // The matte must have the 6 x 4 size of the frame, not the model's working size.
    EXPECT_EQ(stored_matte(store, m.assetId, W, H), std::vector<uint8_t>(W * H, c.matte))
        << c.name;
    auto stored = logs.with_message("Smart Mask render-time matte asset stored");
    ASSERT_EQ(stored.size(), 1u) << c.name;
    EXPECT_EQ(stored[0].target, "quorvane::smart_mask");
    EXPECT_EQ(stored[0].field("model_id"), c.model_id);
    EXPECT_EQ(stored[0].field("asset_id"), m.assetId);
    EXPECT_EQ(stored[0].field("width"), "6");
    EXPECT_EQ(stored[0].field("height"), "4");
    EXPECT_EQ(stored[0].field("mode"), c.mode);

    // The same frame again, now with no model to be found: the stored matte answers.
    auto again = render_smart_mask_params(c.params, red.data(), red.size(), W, H, no_models,
                                          store);
    ASSERT_TRUE(again) << c.name << ": " << again.error();
    ASSERT_TRUE(*again);
    EXPECT_EQ((*again)->assetId, m.assetId);
    EXPECT_EQ((*again)->cacheKey, m.cacheKey);
    // The capture still covers the second render; a count of one proves that nothing was stored
    // again.
    EXPECT_TRUE(logs.with_message("Smart Mask render-time matte asset stored").size() == 1u);
  }
}

}  // namespace
}  // namespace quorvane::effects
