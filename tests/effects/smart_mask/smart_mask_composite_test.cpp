/*
 * Follows the smart mask from raw matte bytes to a finished RGBA frame. Shaping, cleanup, feather
 * and fill colour are first checked alone on small hand-made mattes. Then apply_smart_mask_effect
 * runs as a whole on mattes that store_matte has put into a fresh asset store, where the effect
 * finds them by the assetId in its parameters. Parameter sets start from plain(), because the
 * record's own defaults soften and feather the edges and would make the expected bytes hard to
 * predict.
 */
#include "effects/smart_mask/smart_mask_composite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "assets/asset_import.h"
#include "image/image_export_codec.h"
#include "support/log_capture.h"

namespace quorvane::effects {
namespace {

namespace assets = quorvane::assets;

// A parameter record with no shaping beyond a hard cut at 0.5.
smart_mask::SmartMaskParameters plain() {
  smart_mask::SmartMaskParameters p;
  // The record defaults to softness 0.1 and featherPx 1, so both are zeroed here; the other fields
  // keep their defaults, among them threshold 0.5 and mode "cutout".
  p.softness = 0.0f;
  p.featherPx = 0.0f;
  return p;
}

// A grey matte stored as a PNG of (v, v, v, 255) pixels; answers its asset id.
std::string store_matte(const assets::AssetStore& store, const std::vector<uint8_t>& grey,
                        uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba;
  for (uint8_t v : grey) rgba.insert(rgba.end(), {v, v, v, 255});
  std::vector<uint8_t> png;
  // The encoder delivers its output through this callback as spans, which are gathered into one
  // buffer; the empty expected tells it that the write succeeded.
  auto written = image::write_export_png(rgba, width, height, 0, [&](std::span<const uint8_t> b) {
    png.insert(png.end(), b.begin(), b.end());
    return std::expected<void, std::string>{};
  });
  EXPECT_TRUE(written) << written.error();
  // The id comes back from the store and is not chosen here, so a test has to use the returned
  // value.
  auto meta = assets::store_asset_bytes(store, std::move(png), "matte.png");
  EXPECT_TRUE(meta) << meta.error();
  return meta->assetId;
}

// Shaping works in place, so the matte is taken by value and the input of the case stays as
// written.
std::vector<uint8_t> shaped(std::vector<uint8_t> matte, const smart_mask::SmartMaskParameters& p) {
  shape_smart_mask_matte(matte, p);
  return matte;
}

TEST(SmartMaskShape, ThresholdSoftBandAndInversion) {
  struct Case {
    const char* name;
    float threshold, softness;
    bool invert;
    SmartMaskPolarity polarity;
    std::vector<uint8_t> in, out;
  };
  const auto fg = SmartMaskPolarity::foreground;
  const auto bg = SmartMaskPolarity::background;
  // A byte counts as v / 255: 127 is 0.498 and falls, 128 is 0.502 and stays. Softness 0.2 spreads
  // the cut over 0.4 to 0.6, bytes 102 to 153, along a smoothstep: 127 gives t = 0.490 and t * t *
  // (3 - 2 * t) = 0.485, hence 124, where a straight ramp would give 125. Invert and background
  // polarity together flip once, not twice. A byte equal to the threshold is kept, as 255 at
  // threshold 1 and 0 at threshold 0 show.
  const Case cases[] = {
      {"hard cut at one half", 0.5f, 0.0f, false, fg, {127, 128, 0, 255}, {0, 255, 0, 255}},
      {"soft band of 0.2", 0.5f, 0.2f, false, fg, {102, 127, 128, 153}, {0, 124, 131, 255}},
      {"invert", 0.5f, 0.0f, true, fg, {127, 128}, {255, 0}},
      {"background polarity", 0.5f, 0.0f, false, bg, {127, 128}, {255, 0}},
      {"invert and background invert once", 0.5f, 0.0f, true, bg, {127, 128}, {255, 0}},
      {"threshold and softness clamp to 0..1", 7.0f, -3.0f, false, fg, {254, 255}, {0, 255}},
      {"threshold 0 keeps everything", -1.0f, 0.0f, false, fg, {0, 255}, {255, 255}},
  };
  for (const auto& c : cases) {
    smart_mask::SmartMaskParameters p = plain();
    p.threshold = c.threshold;
    p.softness = c.softness;
    p.invert = c.invert;
    p.polarity = c.polarity;
    EXPECT_EQ(shaped(c.in, p), c.out) << c.name;
  }
}

// A w x h matte of zeros with the listed pixels set to `value`.
std::vector<uint8_t> with_pixels(uint32_t w, uint32_t h, uint8_t background,
                                 std::initializer_list<std::pair<uint32_t, uint32_t>> xy,
                                 uint8_t value) {
  // Pixels lie row by row, so (x, y) is at y * w + x, and those not listed hold `background`.
  std::vector<uint8_t> m(size_t{w} * h, background);
  for (auto [x, y] : xy) m[size_t{y} * w + x] = value;
  return m;
}

// n pixels of a compact blob starting at (x0, y0), filled row by row 4 wide.
std::vector<std::pair<uint32_t, uint32_t>> blob(uint32_t x0, uint32_t y0, uint32_t n) {
  std::vector<std::pair<uint32_t, uint32_t>> px;
  // Thirteen pixels make three full rows and one pixel on a fourth, so the extra one still touches
  // the rest and belongs to the same component.
  for (uint32_t i = 0; i < n; ++i) px.push_back({x0 + i % 4, y0 + i / 4});
  return px;
}

// Takes the vector that blob() returns, which the initializer_list of with_pixels() cannot accept.
std::vector<uint8_t> fill(uint32_t w, uint32_t h, uint8_t background,
                          const std::vector<std::pair<uint32_t, uint32_t>>& px, uint8_t value) {
  std::vector<uint8_t> m(size_t{w} * h, background);
  for (auto [x, y] : px) m[size_t{y} * w + x] = value;
  return m;
}

TEST(SmartMaskCleanup, IslandsAndHolesBySize) {
  constexpr uint32_t W = 12, H = 10;
  struct Case {
    const char* name;
    float radius;
    std::vector<uint8_t> in, out;
  };
  // Radius 2: the minimum area is ceil(4 pi) = 13 pixels.
  const auto island12 = blob(4, 3, 12);
  const auto island13 = blob(4, 3, 13);
  const auto hole12 = blob(4, 3, 12);
  // Column 0 puts this hole on the left edge; the same twelve pixels at column 4 are enclosed.
  const auto border_hole12 = blob(0, 3, 12);
  // An area of 12 is below the minimum of 13 and goes, while 13 itself stays. Bytes below 128
  // count as background and are written as 0 once cleanup runs, so 100 becomes 0 at radius 2 but
  // stays 100 at radius 0. Radius 0.5 gives ceil(0.785) = 1, and no component is smaller than one
  // pixel.
  const Case cases[] = {
      {"a 12-pixel island disappears", 2.0f, fill(W, H, 0, island12, 200),
       std::vector<uint8_t>(W * H, 0)},
      {"a 13-pixel island stays", 2.0f, fill(W, H, 0, island13, 200),
       fill(W, H, 0, island13, 200)},
      {"an enclosed 12-pixel hole is filled with 255", 2.0f, fill(W, H, 180, hole12, 0),
       fill(W, H, 180, hole12, 255)},
      {"a 12-pixel hole on the border stays open", 2.0f, fill(W, H, 180, border_hole12, 0),
       fill(W, H, 180, border_hole12, 0)},
      {"the band below 128 clears", 2.0f, fill(W, H, 100, island13, 255),
       fill(W, H, 0, island13, 255)},
      {"radius 0.5 is an area of 1: no cleanup", 0.5f, fill(W, H, 0, blob(4, 3, 2), 255),
       fill(W, H, 0, blob(4, 3, 2), 255)},
      {"radius 0: no cleanup", 0.0f, fill(W, H, 100, {}, 0), fill(W, H, 100, {}, 0)},
  };
  for (const auto& c : cases) {
    auto m = c.in;
    cleanup_smart_mask_matte(m, W, H, c.radius);
    EXPECT_EQ(m, c.out) << c.name;
  }
  // An enclosed hole is filled with 255 while the soft edge bytes above 128 keep theirs.
  auto soft = with_pixels(5, 5, 150, {{2, 2}}, 0);
  // The 24 pixels at 150 form one component above the minimum of 13, so they survive; the lone 0
  // at index 2 * 5 + 2 = 12 is the hole.
  cleanup_smart_mask_matte(soft, 5, 5, 2.0f);
  auto expected = std::vector<uint8_t>(25, 150);
  expected[12] = 255;
  EXPECT_EQ(soft, expected);
}

TEST(SmartMaskCleanup, FloodComponentIsEightConnectedAndMarksBorder) {
  // Diagonal neighbours join; the component of (1,1) reaches (3,3) but not the 0 at (4,0).
  const std::vector<uint8_t> b = {0, 0, 0, 0, 0,  //
                                  0, 1, 0, 0, 0,  //
                                  0, 0, 1, 0, 0,  //
                                  0, 0, 0, 1, 0,  //
                                  0, 0, 0, 0, 0};
  std::vector<uint8_t> visited(25, 0);
  // Index 6 is (1, 1); the steps to 12 and 18 each add one row and one column, so only diagonal
  // contact links them.
  auto c = flood_component(b, 5, 5, 6, 1, visited);
  EXPECT_EQ(c.pixels, (std::vector<size_t>{6, 12, 18}));
  EXPECT_FALSE(c.touches_border);
  EXPECT_EQ(std::accumulate(visited.begin(), visited.end(), 0), 3);
  // Sharing `visited` with the first flood, this one starts at index 0, looks for zeros and
  // collects the other 25 - 3 = 22 pixels.
  auto outside = flood_component(b, 5, 5, 0, 0, visited);
  EXPECT_EQ(outside.pixels.size(), 22u);
  EXPECT_TRUE(outside.touches_border);
}

TEST(SmartMaskFeather, KernelLengthAndImpulse) {
  // Lengths are odd, 2r + 1 around a centre: feather 1 reaches 2 pixels each way and feather 2
  // reaches 5. Even 0.01 gets a kernel of 3, while the subnormal 1e-40, zero, negative values and
  // NaN give an empty one. Growth stops at 1705, a reach of 852, which bounds the work for huge or
  // infinite input.
  struct Case {
    float feather;
    size_t length;
  };
  // 1e39 reads as infinity: the widest feather, like any value above the limit.
  const Case cases[] = {{1.0f, 5},      {0.5f, 3},        {0.01f, 3}, {2.0f, 11},
                        {1e6f, 1705},   {INFINITY, 1705}, {0.0f, 0},  {-1.0f, 0},
                        {-INFINITY, 0}, {1e-40f, 0},      {NAN, 0}};
  for (const auto& c : cases) {
    const auto k = smart_mask_feather_kernel(c.feather);
    EXPECT_EQ(k.size(), c.length) << c.feather;
    // An empty kernel has no centre or first weight to read, and its sum is not 1.
    if (k.empty()) continue;
    // Weights that sum to 1 keep the matte's level; the flat matte further down relies on this.
    EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0f), 1.0f, 1e-5f);
    EXPECT_GT(k[k.size() / 2], k[0]);
  }
  // An impulse spreads into the outer product of the kernel.
  const auto k = smart_mask_feather_kernel(1.0f);
  std::vector<uint8_t> m(81, 0);
  // Index 40 is (4, 4), four pixels from each edge, and the kernel reaches only two, so edge
  // handling plays no part here.
  m[40] = 255;
  feather_smart_mask_matte(m, 9, 9, 1.0f);
  for (uint32_t y = 0; y < 9; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      const int dx = static_cast<int>(x) - 4, dy = static_cast<int>(y) - 4;
      const float w = (std::abs(dx) <= 2 && std::abs(dy) <= 2) ? k[dx + 2] * k[dy + 2] : 0.0f;
      // The expectation is rounded once, from the full product; rounding to bytes part-way through
      // the blur could shift a value by one.
      EXPECT_EQ(m[y * 9 + x], std::round(255.0f * w)) << x << "," << y;
    }
  }
  // Edges repeat the nearest pixel: a flat matte stays flat.
  std::vector<uint8_t> flat(6 * 4, 77);
  // The kernel for feather 2 already reaches 5 pixels each way, more than the 4 rows here, so
  // samples past the edges carry real weight; counting them as 0 would darken the result.
  feather_smart_mask_matte(flat, 6, 4, 3.0f);
  EXPECT_EQ(flat, std::vector<uint8_t>(24, 77));
}

TEST(SmartMaskFillColor, Readings) {
  struct Case {
    const char* text;
    std::array<uint8_t, 3> rgb;
  };
  // Leading # signs are all dropped and characters after the sixth are ignored. A text that is too
  // short gives red as a whole, so "#fff" is not white. A pair that is not hex takes only its own
  // channel from red: 255 for the first, 0 for the others. A sign is accepted within a pair, so
  // "+f" reads as 15.
  const Case cases[] = {
      {"#ff0000", {255, 0, 0}},   {"##ff0000", {255, 0, 0}}, {"ff0000", {255, 0, 0}},
      {"#fff", {255, 0, 0}},      {"#12AbcD", {0x12, 0xab, 0xcd}},
      {"#zz8040", {255, 0x80, 0x40}}, {"#10zzzz", {0x10, 0, 0}},
      {"#+f+f+f", {15, 15, 15}},  {"#00ff00ff", {0, 255, 0}}, {"", {255, 0, 0}},
      {"#\xc3\xa9\xc3\xa9\xc3\xa9", {255, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_smart_mask_fill_color(c.text), c.rgb) << c.text;
}

TEST(SmartMaskEffect, OutputModesOnAStoredMatte) {
  const auto store = assets::new_asset_store();
  const std::string id = store_matte(store, {0, 100, 200, 255}, 4, 1);
  const std::vector<uint8_t> layer = {10, 20, 30, 255, 40, 50, 60, 200,
                                      70, 80, 90, 255, 100, 110, 120, 101};
  // Mask and subject write the matte as opaque grey and drop the layer. Fill puts the fill colour
  // where the matte is 255 and keeps the layer's alpha, so the last pixel stays at 101. Cutout
  // keeps the colours and scales alpha by the matte. Mode names are case-sensitive: "Mask" falls
  // back to cutout.
  struct Case {
    const char* mode;
    std::vector<uint8_t> out;
  };
  // The matte after the cut at one half: 0, 0, 255, 255; with softness 0.2 the middle
  // values are 0 and 255 as well (100 < 102, 200 > 153).
  const Case cases[] = {
      {"mask", {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"subject", {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"fill", {10, 20, 30, 255, 40, 50, 60, 200, 0, 255, 0, 255, 0, 255, 0, 101}},
      {"cutout", {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 255, 100, 110, 120, 101}},
      {"Mask", {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 255, 100, 110, 120, 101}},
  };
  for (const auto& c : cases) {
    smart_mask::SmartMaskParameters p = plain();
    p.assetId = id;
    p.mode = c.mode;
    p.fillColor = "#00ff00";
    EXPECT_EQ(apply_smart_mask_effect(layer.data(), layer.size(), 4, 1, p, store), c.out)
        << c.mode;
  }
  // Fill and cutout at a partial matte byte: 131 of 255.
  const std::string soft = store_matte(store, {128}, 1, 1);
  const std::vector<uint8_t> px = {0, 100, 200, 201};
  smart_mask::SmartMaskParameters p = plain();
  p.assetId = soft;
  p.softness = 0.2f;
  p.mode = "fill";
  p.fillColor = "#ffffff";
  const float m = 131.0f / 255.0f;
  const auto mix = [&](float c) {
    // With m = 131 / 255 the channel at 100 becomes 131 + 100 * 124 / 255 = 179.6, rounded to 180;
    // 0 becomes 131 and 200 becomes 228.
    return static_cast<uint8_t>(std::round(m * 255.0f + c * (1.0f - m)));
  };
  EXPECT_EQ(apply_smart_mask_effect(px.data(), 4, 1, 1, p, store),
            (std::vector<uint8_t>{mix(0), mix(100), mix(200), 201}));
  // Cutout leaves the colours alone and turns alpha 201 into 201 * 131 / 255 = 103.
  p.mode = "cutout";
  EXPECT_EQ(apply_smart_mask_effect(px.data(), 4, 1, 1, p, store),
            (std::vector<uint8_t>{0, 100, 200, 201 * 131 / 255}));
  // A short frame gives the grey matte for fill and cutout, never a read past it.
  for (const char* mode : {"fill", "cutout"}) {
    p.mode = mode;
    EXPECT_EQ(apply_smart_mask_effect(px.data(), 3, 1, 1, p, store),
              (std::vector<uint8_t>{131, 131, 131, 255}))
        << mode;
  }
}

TEST(SmartMaskEffect, InactiveOutputs) {
  const auto store = assets::new_asset_store();
  const std::vector<uint8_t> layer = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> white(8, 255);
  const std::string id = store_matte(store, {255, 255}, 2, 1);
  // Without a usable matte the output is either opaque white ("reveal") or the layer itself (other
  // texts). Passthrough needs a complete layer: 7 bytes for 2 x 1 give white, still 8 bytes long.
  // The sam row names a stored matte, yet an empty prompt list makes it inactive all the same.
  struct Case {
    const char* name;
    std::optional<std::string> asset;
    SmartMaskRegionMode region;
    const char* behaviour;
    size_t length;
    std::vector<uint8_t> out;
  };
  const auto all = SmartMaskRegionMode::all;
  const auto sam = SmartMaskRegionMode::sam;
  const Case cases[] = {
      {"no asset, reveal", std::nullopt, all, "reveal", 8, white},
      {"no asset, passthrough", std::nullopt, all, "passthrough", 8, layer},
      {"no asset, other text passes through", std::nullopt, all, "Reveal", 8, layer},
      {"no asset, short frame", std::nullopt, all, "passthrough", 7, white},
      {"sam without prompts", id, sam, "reveal", 8, white},
      {"missing asset", std::string("asset-missing"), all, "passthrough", 8, layer},
  };
  for (const auto& c : cases) {
    smart_mask::SmartMaskParameters p = plain();
    p.assetId = c.asset;
    p.regionMode = c.region;
    p.inactiveBehavior = c.behaviour;
    EXPECT_EQ(apply_smart_mask_effect(layer.data(), c.length, 2, 1, p, store), c.out) << c.name;
  }
  // A zero width gives an empty frame even though eight layer bytes are passed.
  EXPECT_TRUE(apply_smart_mask_effect(layer.data(), 8, 0, 1, plain(), store).empty());
  EXPECT_EQ(default_passthrough(), "passthrough");
  EXPECT_EQ(plain().inactiveBehavior, default_passthrough());
}

TEST(SmartMaskEffect, MissingMatteLogsAWarning) {
  const auto store = assets::new_asset_store();
  // The capture must exist before the effect runs, or the warning would go unrecorded.
  test_support::LogCapture logs;
  smart_mask::SmartMaskParameters p = plain();
  p.assetId = "asset-gone";
  const std::vector<uint8_t> layer(4, 9);
  EXPECT_EQ(apply_smart_mask_effect(layer.data(), 4, 1, 1, p, store), layer);
  auto events = logs.with_message("Smart Select matte asset missing; using inactive output");
  // Asserted rather than expected, since events[0] is read next.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "quorvane::effects::smart_mask");
  EXPECT_EQ(events[0].level, logging::Level::warn);
  EXPECT_EQ(events[0].field("asset_id"), "asset-gone");
}

TEST(SmartMaskEffect, MatteIsResampledToTheLayerBeforeShaping) {
  const auto store = assets::new_asset_store();
  // Left half black, right half white, 100 x 100.
  std::vector<uint8_t> grey(100 * 100);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = (i % 100) < 50 ? 0 : 255;
  smart_mask::SmartMaskParameters p = plain();
  p.assetId = store_matte(store, grey, 100, 100);
  p.mode = "mask";
  const std::vector<uint8_t> layer(200 * 50 * 4, 0);
  const auto out = apply_smart_mask_effect(layer.data(), layer.size(), 200, 50, p, store);
  ASSERT_EQ(out.size(), layer.size());
  for (uint32_t y : {0u, 25u, 49u}) {
    // Doubling the width moves the seam from column 50 to 100. Columns 95 and 104 stay a few
    // pixels clear of it, so the check does not depend on how the resampler blends there.
    for (uint32_t x : {0u, 95u, 104u, 199u}) {
      EXPECT_EQ(out[(y * 200 + x) * 4], x < 100 ? 0 : 255) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace quorvane::effects
