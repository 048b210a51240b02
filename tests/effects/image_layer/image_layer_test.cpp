/*
 * Checks the image layer from the geometry up to the complete effects. The first tests draw raw
 * pixel buffers through the placement and compositing functions and compare pixels with exact
 * numbers or with an independent calculation of coverage. The fixture tests put PNG assets into a
 * store of their own and run the image, outpaint and edit effects on them. Flat colours are used
 * throughout, so that a single pixel comparison tells whether the picture or the frame is visible
 * at that spot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "assets/asset_import.h"
#include "assets/asset_store.h"
#include "commands/assets/asset_commands.h"
#include "effects/image_layer/image_layer_render.h"
#include "effects/image_layer/placement.h"

namespace quorvane::effects {
namespace {

using quorvane::assets::new_asset_store;
using image::ColorSpace;

// Widening w before the multiplication keeps the byte count in 64 bits, so w * h * 4 can't wrap at
// 32.
std::vector<uint8_t> solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  std::vector<uint8_t> px(uint64_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + i);
  return px;
}

// Pixels are stored row by row with four bytes each; x must be below w, or the result comes from a
// later row.
std::array<uint8_t, 4> at(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) {
  const uint8_t* p = &px[(uint64_t{y} * w + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<uint8_t, 4> kFrame = {10, 20, 30, 40};
// The picture is opaque, so a covered pixel becomes exactly this colour with nothing of the frame
// mixed in. It differs from the frame colour in all four bytes.
constexpr std::array<uint8_t, 4> kImage = {200, 100, 50, 255};

// Rows (or columns) whose centre pixel the picture covered.
std::pair<int, int> covered_rows(const std::vector<uint8_t>& px, uint32_t w, uint32_t h,
                                 uint32_t x) {
  // Both stay at -1 if the column was not covered at all. Only the first and last hit are kept, so
  // a gap between them would go unnoticed.
  int first = -1, last = -1;
  for (uint32_t y = 0; y < h; ++y) {
    if (at(px, w, x, y) == kImage) {
      if (first < 0) first = static_cast<int>(y);
      last = static_cast<int>(y);
    }
  }
  return {first, last};
}

// The 200x100 picture grows by the smaller of 400/200 and 400/100, which is 2, to 400x200. The
// spare 200 rows are split evenly, so it covers rows 100 to 299 and leaves rows 99 and 300 to the
// frame.
TEST(ImagePlacement, LandscapeImageIsLetterboxedIntoACentredBand) {
  auto out = draw_image_layer(solid(400, 400, kFrame), 400, 400, solid(200, 100, kImage), 200, 100,
                              Transform{});
  for (uint32_t x : {0u, 200u, 399u})
    EXPECT_EQ(covered_rows(out, 400, 400, x), std::make_pair(100, 299));
  EXPECT_EQ(at(out, 400, 0, 99), kFrame);
  EXPECT_EQ(at(out, 400, 399, 300), kFrame);
}

TEST(ImagePlacement, TransformMovesTurnsMirrorsAndScales) {
  const auto frame = solid(400, 400, kFrame);
  const auto image = solid(200, 100, kImage);
  Transform turned;
  // A quarter turn about the centre makes the 400x200 band 200 wide and 400 high, covering columns
  // 100 to 299. Columns 105 and 200 are thus inside it, 95 and 305 outside.
  turned.rotate = 90.0f;
  auto out = draw_image_layer(frame, 400, 400, image, 200, 100, turned);
  EXPECT_EQ(at(out, 400, 200, 5), kImage);
  EXPECT_EQ(at(out, 400, 105, 394), kImage);
  EXPECT_EQ(at(out, 400, 95, 200), kFrame);
  EXPECT_EQ(at(out, 400, 305, 200), kFrame);

  Transform left;
  // A translate of 0.5 means no shift. An x of 0 moves the picture by (0 - 0.5) * 4 = -2 pixels,
  // so of the four columns only 0 and 1 stay covered.
  left.translate = {0.0f, 0.5f};
  out = draw_image_layer(solid(4, 4, kFrame), 4, 4, solid(2, 2, kImage), 2, 2, left);
  EXPECT_EQ(at(out, 4, 1, 1), kImage);
  EXPECT_EQ(at(out, 4, 2, 1), kFrame);

  // A zero scale on either axis squeezes the picture to nothing, and mapping pixels back would
  // divide by it. The expected result is the frame unchanged.
  for (Vec2 zero : {Vec2{0.0f, 1.0f}, Vec2{1.0f, 0.0f}}) {
    Transform flat;
    flat.scale = zero;
    EXPECT_EQ(draw_image_layer(frame, 400, 400, image, 200, 100, flat), frame);
  }

  // Mirrored about the pivot: red-red-blue-blue becomes blue-blue-red-red.
  std::vector<uint8_t> stripes = solid(4, 1, {255, 0, 0, 255});
  // Pixels 2 and 3 turn from red to blue by clearing byte 0 and setting byte 2; the alpha stays at
  // 255.
  for (int i = 2; i < 4; ++i) stripes[i * 4] = 0, stripes[i * 4 + 2] = 255;
  Transform mirror;
  mirror.scale = {-1.0f, 1.0f};
  out = draw_image_layer(solid(4, 1, kFrame), 4, 1, stripes, 4, 1, mirror);
  EXPECT_EQ(at(out, 4, 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(out, 4, 3, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

// The pixels an opaque picture covers are exactly those whose centre maps inside it, for
// turned, mirrored, tiny, huge and off-canvas placements (the draw skips the columns a row
// cannot reach; this checks that it never skips one it should have drawn, nor draws more).
TEST(ImagePlacement, CoverageIsEveryPixelWhoseCentreMapsInside) {
  // The rectangle is passed in directly, with fractional origins, so its edges fall between pixel
  // borders. Its 80x50 shape also differs in proportion from the 37x23 picture, which stretches
  // the picture differently on each axis.
  constexpr uint32_t W = 97, H = 61, iw = 37, ih = 23;
  const auto frame = solid(W, H, kFrame);
  const auto image = solid(iw, ih, kImage);
  const double ox = 5.5, oy = 3.25, dw = 80.0, dh = 50.0;
  int cases = 0, covered_somewhere = 0;
  // Besides plain turns, 1e-5 and 89.99999 degrees lie just beside a right angle, where the sine
  // or cosine is tiny but not zero.
  for (float rotate : {0.0f, 90.0f, 33.3f, 180.0f, 270.0f, -45.0f, 1e-5f, 89.99999f}) {
    // Negative factors mirror the picture, 1e-5 makes it far narrower than a pixel, and 40 makes
    // it much larger than the canvas.
    for (Vec2 scale : {Vec2{1, 1}, Vec2{0.5f, 0.5f}, Vec2{-1, 1}, Vec2{0.3f, -2}, Vec2{1e-5f, 1},
                       Vec2{40, 40}}) {
      for (Vec2 translate : {Vec2{0.5f, 0.5f}, Vec2{0, 0}, Vec2{1.2f, -0.3f}}) {
        for (Vec2 anchor : {Vec2{0.5f, 0.5f}, Vec2{0, 1}}) {
          Transform t;
          t.rotate = rotate;
          t.scale = scale;
          t.translate = translate;
          t.anchor = anchor;
          const auto out = place_image_rect(frame, W, H, image, iw, ih, t, ox, oy, dw, dh);
          // The pivot about which the picture turns and scales: the anchor is a fraction of the
          // rectangle, so (0.5, 0.5) is its centre and (0, 1) its bottom left corner.
          const double px = ox + dw * anchor.x, py = oy + dh * anchor.y;
          const double tx = (translate.x - 0.5) * W, ty = (translate.y - 0.5) * H;
          const double rad = static_cast<double>(rotate) * std::numbers::pi / 180.0;
          const double c = std::cos(rad), s = std::sin(rad);
          int wrong = 0;
          for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
              // Each pixel is mapped back to the picture. Starting from the pixel centre, the
              // shift and the pivot are taken off, the rotation is undone, the result is divided
              // by the scale, and the pivot is added again. Dividing by the rectangle's size turns
              // that into fractions from 0 to 1.
              const double qx = x + 0.5 - tx - px, qy = y + 0.5 - ty - py;
              const double U = (px + (qx * c + qy * s) / scale.x - ox) / dw;
              const double V = (py + (qy * c - qx * s) / scale.y - oy) / dh;
              // Both borders belong to the picture, so a centre lying exactly on an edge counts as
              // covered.
              const bool inside = U >= 0.0 && U <= 1.0 && V >= 0.0 && V <= 1.0;
              // Guards against an empty success: if no placement ever touched the canvas, each
              // comparison would merely find the frame colour.
              covered_somewhere += inside;
              // Counts errors of both kinds, a pixel left undrawn and a pixel drawn outside the
              // picture.
              wrong += at(out, W, x, y) != (inside ? kImage : kFrame);
            }
          }
          EXPECT_EQ(wrong, 0) << "rotate " << rotate << " scale " << scale.x << "," << scale.y
                              << " translate " << translate.x << "," << translate.y;
          ++cases;
        }
      }
    }
  }
  // 8 rotations, 6 scales, 3 translations and 2 anchors give 288 combinations. Adding a value to
  // one of the lists means updating this number.
  EXPECT_EQ(cases, 288);
  EXPECT_GT(covered_somewhere, 0);
}

TEST(ImagePlacement, IdentityOnSameSizeImageIsExact) {
  std::vector<uint8_t> image = solid(3, 2, {1, 2, 3, 4});
  image[4] = 9;  // a varied but visible pixel
  const std::vector<uint8_t> zero(3 * 2 * 4, 0);
  // Even at an alpha of 4 the bytes must come through exactly, with nothing lost to blending
  // arithmetic over an empty layer of the same size.
  EXPECT_EQ(draw_image_layer(zero, 3, 2, image, 3, 2, Transform{}), image);
  // A pixel of alpha 0 with a colour takes the blending rule: it comes out as all zero.
  image[8] = 77;
  // Bytes 8 to 11 are the third pixel, which now has a red of 77 and an alpha of 0. Its colour is
  // dropped in the output, while its neighbour is still copied exactly.
  image[11] = 0;
  auto out = draw_image_layer(zero, 3, 2, image, 3, 2, Transform{});
  EXPECT_EQ(at(out, 3, 2, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(at(out, 3, 1, 0), at(image, 3, 1, 0));
  // Degenerate pictures leave the frame as it was.
  EXPECT_EQ(draw_image_layer(solid(2, 2, kFrame), 2, 2, {}, 0, 2, Transform{}),
            solid(2, 2, kFrame));
  // A 1x1 picture needs 4 bytes, so one with only 3 is not drawn.
  EXPECT_EQ(
      draw_image_layer(solid(2, 2, kFrame), 2, 2, std::vector<uint8_t>{1, 2, 3}, 1, 1, Transform{}),
      solid(2, 2, kFrame));
}

TEST(ImagePlacement, HalfTransparentOverOpaqueTruncates) {
  const std::array<uint8_t, 4> px = {0, 200, 90, 128};
  auto out = composite_image_over(solid(1, 1, {255, 0, 0, 255}), solid(1, 1, px));
  const double a = 128 / 255.0;
  // On paper this is 127, but a product that lands a hair below it truncates to 126. The expected
  // value repeats the arithmetic for that reason instead of naming a number.
  EXPECT_EQ(out[0], static_cast<uint8_t>(0 * a + (1 - a) * 255));
  // 200 * 128 / 255 is about 100.39, which truncates to 100. The frame's green is 0 and adds
  // nothing.
  EXPECT_EQ(out[1], static_cast<uint8_t>(200 * a));
  EXPECT_EQ(out[2], static_cast<uint8_t>(90 * a));
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(out[1], 100);
  // Alpha 0 leaves the frame, but clears the colour of a transparent frame pixel.
  EXPECT_EQ(composite_image_over(solid(1, 1, {5, 6, 7, 0}), solid(1, 1, {1, 1, 1, 0})),
            solid(1, 1, {0, 0, 0, 0}));
  // With a frame alpha of 9 instead of 0 the colour under the invisible picture pixel survives.
  EXPECT_EQ(composite_image_over(solid(1, 1, {5, 6, 7, 9}), solid(1, 1, {1, 1, 1, 0})),
            solid(1, 1, {5, 6, 7, 9}));
}

// Google Test builds a new fixture object for each test, so each one starts with its own store and
// can damage it without affecting the rest.
class ImageLayer : public ::testing::Test {
protected:
  // Stores a flat picture as a PNG and returns the id that the effect parameters refer to, so the
  // effects have to decode it just like any other asset.
  std::string add(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
    auto png = commands::assets::encode_rgba_png(solid(w, h, c), w, h);
    return quorvane::assets::store_asset_bytes(store, *png, "a.png")->assetId;
  }
  AssetStore store = new_asset_store();
};

TEST_F(ImageLayer, WithoutAnAssetTheLayerPassesThrough) {
  const auto layer = solid(3, 3, kFrame);
  ImageParameters params;
  auto out = apply_image_effect(layer, 3, 3, params, store, ColorSpace::Srgb);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixels, layer);
  // An id that the store does not know is treated like no id at all: the layer passes through and
  // no error is raised.
  params.assetId = "asset-sha256-unknown";
  out = apply_image_effect(layer, 3, 3, params, store, ColorSpace::Srgb);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixels, layer);

  // The buffer length is checked even though the asset can't be found: 2x2 pixels need 16 bytes
  // and only 3 are given.
  auto bad = apply_image_effect(std::vector<uint8_t>(3), 2, 2, params, store, ColorSpace::Srgb);
  EXPECT_EQ(bad.error(), "Image effect: input is 3 bytes, expected 16 for 2x2 RGBA");
  // With a known asset, a frame of width 0 still succeeds and gives an empty result.
  params.assetId = add(2, 2, kImage);
  auto empty = apply_image_effect({}, 0, 5, params, store, ColorSpace::Srgb);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->pixels.empty());
}

TEST_F(ImageLayer, AssetIsDecodedForTheCanvasAndPlaced) {
  ImageParameters params;
  params.assetId = add(200, 100, kImage);
  auto out = apply_image_effect(solid(100, 100, kFrame), 100, 100, params, store, ColorSpace::Srgb);
  ASSERT_TRUE(out) << out.error();
  // The 200x100 asset shrinks by half to 100x50, which leaves 25 rows free above and below it, so
  // rows 25 to 74 are covered.
  EXPECT_EQ(covered_rows(out->pixels, 100, 100, 50), std::make_pair(25, 74));

  // Same size, identity, transparent layer: the asset's bytes exactly.
  std::vector<uint8_t> varied(5 * 4 * 4);
  // The cast keeps the low eight bits: i = 7 gives 260, stored as 4. The next loop sets each alpha
  // to 255, so that all colours are visible and must survive the round trip.
  for (size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<uint8_t>(i * 37 + 1);
  for (size_t i = 3; i < varied.size(); i += 4) varied[i] = 255;
  params.assetId = quorvane::assets::store_asset_bytes(
                       store, *commands::assets::encode_rgba_png(varied, 5, 4), "v.png")
                       ->assetId;
  out = apply_image_effect(std::vector<uint8_t>(varied.size(), 0), 5, 4, params, store,
                           ColorSpace::Srgb);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixels, varied);
}

TEST_F(ImageLayer, StoreErrorsBecomeTheEffectsError) {
  ImageParameters params;
  params.assetId = "broken";
  // The entry claims to be a 1x1 PNG, but its three bytes are no image format. Inserting it
  // succeeds; the error appears only when the effect needs the pixels.
  ASSERT_TRUE(quorvane::assets::insert_asset(store, "broken", {1, 2, 3}, "b.png", "image/png", 1, 1,
                                             false, {}));
  EXPECT_EQ(apply_image_effect(solid(1, 1, kFrame), 1, 1, params, store, ColorSpace::Srgb).error(),
            "Unknown image format");
  // Throwing while the store's map is held destroys the guard during unwinding, which leaves the
  // store poisoned. This step has to come last, because the effect afterwards reports the poisoned
  // store instead of the decoding error.
  try {
    auto guard = store.lock_map("x");
    auto held = std::move(*guard);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(apply_image_effect(solid(1, 1, kFrame), 1, 1, params, store, ColorSpace::Srgb).error(),
            "asset store poisoned");
}

TEST_F(ImageLayer, OutpaintCanvasAndImageModes) {
  AiOutpaintParameters params;
  params.assetId = add(100, 80, kImage);
  const auto layer = solid(10, 10, kFrame);
  // In the default mode the output takes the asset's size times the scale, whatever the layer
  // measures: 100x80 at 0.5 gives 50x40.
  auto half = apply_ai_outpaint(layer, 10, 10, params, store, 0.5f, ColorSpace::Srgb);
  ASSERT_TRUE(half) << half.error();
  EXPECT_EQ(half->width, 50u);
  EXPECT_EQ(half->height, 40u);
  EXPECT_EQ(at(half->pixels, 50, 25, 20), kImage);
  auto full = apply_ai_outpaint(layer, 10, 10, params, store, 1.0f, ColorSpace::Srgb);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pixels, solid(100, 80, kImage));

  params.assetId = add(4, 4, kImage);
  // In image mode the output keeps the layer's size. The 4x4 asset is drawn unenlarged from the
  // top left corner, so (3, 3) shows the picture and (5, 5) the frame.
  params.outputMode = OutpaintOutputMode::image;
  auto placed = apply_ai_outpaint(solid(8, 8, kFrame), 8, 8, params, store, 1.0f, ColorSpace::Srgb);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->width, 8u);
  EXPECT_EQ(at(placed->pixels, 8, 0, 0), kImage);
  EXPECT_EQ(at(placed->pixels, 8, 3, 3), kImage);
  EXPECT_EQ(at(placed->pixels, 8, 5, 5), kFrame);
  auto none =
      apply_ai_outpaint(layer, 10, 10, AiOutpaintParameters{}, store, 1.0f, ColorSpace::Srgb);
  EXPECT_EQ(none->pixels, layer);
  // The length check names the effect in its message and counts the bytes needed: 1x1 pixels take
  // 4.
  EXPECT_EQ(apply_ai_outpaint({}, 1, 1, params, store, 1.0f, ColorSpace::Srgb).error(),
            "AI Outpaint effect: input is 0 bytes, expected 4 for 1x1 RGBA");
}

TEST_F(ImageLayer, EditUpscaleKeepsTheAssetSizeOthersTakeTheLayers) {
  AiEditParameters params;
  params.assetId = add(6, 4, kImage);
  // Only the upscale result keeps the asset's 6x4 size and ignores the 3x3 layer.
  params.effectType = "upscale";
  const auto layer = solid(3, 3, kFrame);
  auto up = apply_ai_edit(layer, 3, 3, params, store, 1.0f, ColorSpace::Srgb);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->width, 6u);
  EXPECT_EQ(up->pixels, solid(6, 4, kImage));
  // Any other kind seen here takes the layer's size. The 6x4 asset fills all of the 3x3 result,
  // where letterboxing would have left part of the frame uncovered.
  params.effectType = "edit";
  auto fitted = apply_ai_edit(layer, 3, 3, params, store, 1.0f, ColorSpace::Srgb);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->width, 3u);
  EXPECT_EQ(fitted->pixels, solid(3, 3, kImage));  // a flat picture stays flat
  EXPECT_EQ(apply_ai_edit({}, 1, 1, params, store, 1.0f, ColorSpace::Srgb).error(),
            "AI Edit effect: input is 0 bytes, expected 4 for 1x1 RGBA");
}

}  // namespace
}  // namespace quorvane::effects
