/*
 * Checks the path from an effect field's description to its mask bytes. resolve_effect_field takes
 * a source (frame, layer mask, procedural shape or asset) and a context with the size and
 * available pixels, samples the source, then shapes the result with the steps from
 * build_field_mask_ops. A missing mask or asset gives a zero field with a warning, while a short
 * frame is an error. Fields whose content can be identified are cached under field_cache_key. That
 * cache is reached through free functions, so entries can outlive the test that stored them.
 */
#include "effects/effect_field/effect_field_resolve.h"

#include <gtest/gtest.h>

#include <limits>

#include "effects/effect_field/field_cache.h"

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

EffectFieldInput input_of(EffectFieldSource source, FieldSemantic semantic = FieldSemantic::opacity) {
  EffectFieldInput in;
  in.source = std::move(source);
  in.semantic = semantic;
  return in;
}

EffectFieldSource procedural(ShapeField shape, float feather) {
  EffectFieldSource s;
  s.value = EffectFieldSource::Procedural{std::move(shape), feather};
  return s;
}

// Holds no pixels itself: the mask comes through the fourth member of FieldContext, and a null
// pointer there means none is attached.
EffectFieldSource layer_mask_source() {
  EffectFieldSource s;
  s.value = LayerMask{};
  return s;
}

EffectFieldSource asset_source(std::string id, EffectFieldFit fit = EffectFieldFit::stretch,
                               EffectFieldEdge edge = EffectFieldEdge::clamp) {
  EffectFieldSource s;
  s.value = EffectFieldSource::Asset{std::move(id), EffectFieldChannel::luminance, fit, edge};
  return s;
}

TEST(EffectFieldOps, FixedOrderWithRoundedRadii) {
  EffectFieldInput in;
  in.threshold = 0.5f;
  in.erodePx = 2.4f;
  in.blurPx = 3.0f;
  // 0.5 x 255 = 127.5 rounds to level 128, and the erode radius 2.4 rounds to 2. The remap comes
  // first even when the input leaves its levels at their defaults.
  const std::vector<MaskOp> want = {MaskRemap{0, 255, false}, MaskThreshold{128}, MaskErode{2},
                                    MaskBoxBlur{3, 2}};
  EXPECT_EQ(build_field_mask_ops(in), want);
  in.semantic = FieldSemantic::edge;
  // The edge semantic inserts its Sobel step straight after the remap, so the threshold and the
  // later steps work on edge strength and not on the source values.
  EXPECT_EQ(build_field_mask_ops(in)[1], MaskOp(MaskSobel{}));
  // A NaN radius adds no dilate step, so the count below is 5: remap, Sobel, threshold, erode and
  // blur.
  in.dilatePx = std::nanf("");
  // 2.0 is held to 1, which is level 255. Black and white points then coincide, and the remap has
  // an empty range.
  in.blackPoint = 2.0f;
  EXPECT_EQ(build_field_mask_ops(in)[0], MaskOp(MaskRemap{255, 255, false}));
  EXPECT_EQ(build_field_mask_ops(in).size(), 5u);
}

TEST(EffectFieldResolve, MissingLayerMaskIsAZeroFieldWithAWarningAndStillShaped) {
  auto in = input_of(layer_mask_source());
  FieldContext ctx{{}, 4, 3, nullptr, nullptr, std::nullopt};
  auto field = resolve_effect_field(in, ctx);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->mask.bytes, Bytes(12, 0));
  ASSERT_TRUE(field->warning);
  EXPECT_EQ(field->warning->code, "missing-layer-mask");
  EXPECT_EQ(field->warning->message,
            "The effect requested an attached layer mask, but none is available; using a zero "
            "field");
  // The zero field still passes through the mask steps, so inverting gives 255 everywhere. The
  // warning has to survive this, because the bytes no longer look like a missing mask.
  in.invert = true;
  field = resolve_effect_field(in, ctx);
  EXPECT_EQ(field->mask.bytes, Bytes(12, 255));
  EXPECT_TRUE(field->warning);
}

TEST(EffectFieldResolve, LayerMaskIsCopiedAtItsSizeAndResizedBilinearlyOtherwise) {
  Bytes bytes(64 * 64);
  // Each column holds four times its index, at most 63 x 4 = 252, so a byte never wraps and an
  // interpolated value shows directly where it was sampled.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i % 64) * 4);
  const MaskBuffer layer = *mask_from_bytes(64, 64, bytes);
  auto in = input_of(layer_mask_source());
  // The context keeps the address of layer, which must therefore outlive it.
  FieldContext ctx{{}, 64, 64, &layer, nullptr, std::nullopt};
  EXPECT_EQ(resolve_effect_field(in, ctx)->mask.bytes, bytes);
  // Doubling the size maps pixel centres: column x reads source position (x + 0.5) x 64 / 128 -
  // 0.5. Column 0 lands at -0.25 and is clamped, column 1 at 0.25, and column 127 at 63.25, which
  // is clamped to 63.
  ctx.width = ctx.height = 128;
  const Bytes big = resolve_effect_field(in, ctx)->mask.bytes;
  ASSERT_EQ(big.size(), 128u * 128u);
  EXPECT_EQ(big[0], 0);        // clamped edge: the first column's value
  EXPECT_EQ(big[1], 1);        // a quarter of the way to column 1 (4 x 0.25)
  EXPECT_EQ(big[127], 252);    // the last column
  EXPECT_EQ(big[2], 3);        // sx = 0.75: 4 x 0.75
}

TEST(EffectFieldResolve, FrameSourcesFailOnShortFrames) {
  auto in = input_of(EffectFieldSource{});
  // A 2 x 2 RGBA frame needs 16 bytes and this has 15. Unlike an absent mask or asset, that stops
  // the resolve with an error instead of giving a zero field.
  const Bytes frame(4 * 4 - 1);
  FieldContext ctx{frame, 2, 2, nullptr, nullptr, std::nullopt};
  auto field = resolve_effect_field(in, ctx);
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error(), "Image buffer too small");
}

TEST(EffectFieldResolve, AlphaTimesNothingAndLuminanceFields) {
  const Bytes frame = {255, 255, 255, 200, 100, 100, 100, 255};
  FieldContext ctx{frame, 2, 1, nullptr, nullptr, std::nullopt};
  // A default source reads the frame's alpha unchanged.
  EXPECT_EQ(resolve_effect_field(input_of(EffectFieldSource{}), ctx)->mask.bytes,
            (Bytes{200, 255}));
  EffectFieldSource lum;
  lum.value = SourceLuminance{};
  // Luminance is scaled by alpha: white at alpha 200 gives 200, and opaque grey 100 stays 100.
  EXPECT_EQ(resolve_effect_field(input_of(lum), ctx)->mask.bytes, (Bytes{200, 100}));
}

TEST(ProceduralField, RadialBandDepthRampAndRectangleOutline) {
  const ShapeField radial{ShapeField::Radial{0.5f, 0.5f, 0.5f}};
  // 200 x 200: pixel centres at distance d from the middle.
  const Bytes disc = sample_procedural_field(200, 200, radial, FieldSemantic::opacity, 0.05f);
  // The row stride of 200 is fixed here, so this helper fits only the 200 x 200 fields below.
  auto at = [&](const Bytes& b, uint32_t x, uint32_t y) { return b[size_t{y} * 200 + x]; };
  EXPECT_EQ(at(disc, 100, 100), 255);
  EXPECT_EQ(at(disc, 100 + 47, 100), 255);  // u = 0.9675: d = 0.935 < 0.95
  // d is the distance divided by the radius, and the band runs from 0.95 to 1.05. (0.995 - 0.95) /
  // 0.1 = 0.45, whose smoothstep is 0.425, so the value is 0.575 x 255 = 146.6, rounded to 147.
  EXPECT_EQ(at(disc, 199, 100), 147);       // d = 0.995: inside the band, 1 - smoothstep(0.45)
  EXPECT_EQ(at(disc, 0, 0), 0);
  // The depth semantic ignores the soft band and returns d itself as a ramp, 0 at the centre and
  // capped at 255 from the radius outwards.
  const Bytes ramp = sample_procedural_field(200, 200, radial, FieldSemantic::depth, 0.05f);
  EXPECT_EQ(at(ramp, 100, 100), 2);          // d = 0.0141
  // 0.2525 / 0.5 = 0.505 and 0.505 x 255 = 128.8. Halving both sides accepts 128 as well as 129.
  EXPECT_EQ(at(ramp, 150, 100) / 2, 128 / 2);  // distance 0.2525
  EXPECT_EQ(at(ramp, 0, 100), 254);          // d = 0.995
  EXPECT_EQ(at(ramp, 0, 0), 255);
  const ShapeField rect{ShapeField::Rectangle{0.5f, 0.5f, 0.5f, 0.5f, 0.0f}};
  const Bytes box = sample_procedural_field(200, 200, rect, FieldSemantic::opacity, 0.05f);
  EXPECT_EQ(at(box, 100, 100), 255);
  // The box edge is at 0.25 and this pixel's centre at 49.5 / 200 = 0.2475. The band spans 0.05 to
  // each side, so (0.0025 + 0.05) / 0.1 = 0.525. The next pixel mirrors it inside the edge, and
  // the two values add up to 255.
  EXPECT_EQ(at(box, 49, 100), 118);  // sd = 0.0025 outside: 1 - smoothstep(0.525)
  EXPECT_EQ(at(box, 50, 100), 137);  // sd = -0.0025 inside
  EXPECT_EQ(at(box, 5, 100), 0);
  // With one radius at zero the ellipse covers nothing, and the result is a plain zero field even
  // inside the feather's reach.
  const ShapeField ellipse{ShapeField::Ellipse{0.5f, 0.5f, 0.0f, 0.5f}};
  EXPECT_EQ(sample_procedural_field(10, 10, ellipse, FieldSemantic::opacity, 0.1f),
            Bytes(100, 0));
  const ShapeField linear{ShapeField::Linear{0.0f, 0.5f}};
  const Bytes lin = sample_procedural_field(100, 1, linear, FieldSemantic::opacity, 0.01f);
  EXPECT_LE(lin[0], 2);
  EXPECT_GE(lin[99], 253);
  // The feather used stays above zero, even for an input of 0 or for NaN with an empty size,
  // because the band's width is a divisor.
  EXPECT_FLOAT_EQ(effective_feather(0.0f, 200, 100), 0.005f);
  EXPECT_FLOAT_EQ(effective_feather(std::nanf(""), 0, 0), 1.0f);
}

// The band of a feather f is 2f wide, so the wider the feather the closer every pixel sits to
// the band's middle value, 128. A feather whose double overflows the float range, or one read
// as an infinity from a number beyond it, shapes the field as the widest one does.
TEST(ProceduralField, EndlessFeatherGivesTheBandMiddleEverywhere) {
  const float inf = std::numeric_limits<float>::infinity();
  const ShapeField shapes[] = {ShapeField{ShapeField::Radial{0.5f, 0.5f, 0.3f}},
                               ShapeField{ShapeField::Ellipse{0.5f, 0.5f, 0.3f, 0.2f}},
                               ShapeField{ShapeField::Rectangle{0.5f, 0.5f, 0.4f, 0.3f, 0.5f}}};
  // Doubling 2e38 already passes the float maximum of about 3.4e38, while 1e30 still doubles
  // normally. Both must agree: the shape's distance is negligible against the band, so the
  // smoothstep sits at 0.5, and 127.5 rounds to 128.
  const float feathers[] = {1e30f, 2e38f, std::numeric_limits<float>::max(), inf};
  FieldContext ctx{{}, 8, 6, nullptr, nullptr, std::nullopt};
  for (const ShapeField& shape : shapes) {
    for (const float feather : feathers) {
      auto field = resolve_effect_field(input_of(procedural(shape, feather)), ctx);
      ASSERT_TRUE(field);
      EXPECT_EQ(field->mask.bytes, Bytes(48, 128))
          << "shape " << shape.value.index() << ", feather " << feather;
    }
  }
}

TEST(AssetField, WrapModesFitsAndChannels) {
  struct Case {
    EffectFieldEdge edge;
    int64_t c, n;
    // Empty when the coordinate falls on no texel, which only the zero mode's row expects.
    std::optional<int64_t> want;
  };
  // Repeat needs a non-negative remainder: -1 of 4 is 3, where the C++ operator gives -1. Mirror
  // does not show the edge texel twice, so 4 texels have a period of 6 and coordinate 4 reads
  // texel 2. One texel would make that period 0, so it has to be handled apart.
  const Case cases[] = {{EffectFieldEdge::clamp, -3, 4, 0}, {EffectFieldEdge::clamp, 9, 4, 3},
                        {EffectFieldEdge::zero, 4, 4, std::nullopt},
                        {EffectFieldEdge::repeat, -1, 4, 3}, {EffectFieldEdge::repeat, 5, 4, 1},
                        {EffectFieldEdge::mirror, 4, 4, 2}, {EffectFieldEdge::mirror, 5, 4, 1},
                        {EffectFieldEdge::mirror, 6, 4, 0}, {EffectFieldEdge::mirror, 7, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_texel_coordinate(c.edge, c.c, c.n), c.want) << c.c << " " << c.n;
  }
  FieldAssetImage grey{2, 2, Bytes(16, 128)};
  for (auto& b : grey.pixels) b = 128;
  for (size_t i = 3; i < 16; i += 4) grey.pixels[i] = 255;
  EXPECT_EQ(sample_asset_field(5, 3, grey, EffectFieldChannel::luminance, EffectFieldFit::stretch,
                               EffectFieldEdge::clamp),
            Bytes(15, 128));
  FieldAssetImage wide{100, 50, Bytes(100 * 50 * 4, 255)};
  // The 100 x 50 image fits at scale 1 and is centred, filling rows 25 to 74. The bars above and
  // below stay 0 even in repeat mode, so the edge mode does not fill them.
  const Bytes contained = sample_asset_field(100, 100, wide, EffectFieldChannel::alpha,
                                             EffectFieldFit::contain, EffectFieldEdge::repeat);
  EXPECT_EQ(contained[24 * 100 + 50], 0);
  EXPECT_EQ(contained[25 * 100 + 50], 255);
  EXPECT_EQ(contained[74 * 100 + 50], 255);
  EXPECT_EQ(contained[75 * 100 + 50], 0);
  // Cover scales by 2, so output row 0 reads source row 0.5 / 2 - 0.5 = -0.25. Clamp repeats the
  // first row there and gives 255; zero mode, checked next, keeps 0.75 x 255 = 191.25.
  EXPECT_EQ(sample_asset_field(100, 100, wide, EffectFieldChannel::alpha, EffectFieldFit::cover,
                               EffectFieldEdge::clamp),
            Bytes(100 * 100, 255));
  // With "zero" the row above the first texel reads 0: the top row blends 3/4 of a texel.
  EXPECT_EQ(sample_asset_field(100, 100, wide, EffectFieldChannel::alpha, EffectFieldFit::cover,
                               EffectFieldEdge::zero)[0],
            191);
  // A zero width leaves no texel to wrap to, so the sampler must return zeros without reading
  // pixels.
  FieldAssetImage empty{0, 5, {}};
  EXPECT_EQ(sample_asset_field(3, 3, empty, EffectFieldChannel::alpha, EffectFieldFit::stretch,
                               EffectFieldEdge::clamp),
            Bytes(9, 0));
}

TEST(EffectFieldResolve, MissingAssetNamesItAndIsNeverCached) {
  auto in = input_of(asset_source("tex-7"));
  // An asset field has a key only when a content digest is given; without one the check at the end
  // would have no key to look up.
  const std::array<uint8_t, 32> digest{1, 2, 3};
  FieldContext ctx{{}, 3, 3, nullptr, nullptr, digest};
  auto field = resolve_effect_field(in, ctx);
  ASSERT_TRUE(field && field->warning);
  EXPECT_EQ(field->warning->code, "missing-field-asset");
  EXPECT_EQ(field->warning->message, "Field asset `tex-7` is unavailable; using a zero field");
  EXPECT_FALSE(field_mask_cache_contains(*field_cache_key(in, 3, 3, digest)));
}

TEST(FieldCache, KeysAndTheCachedProceduralField) {
  auto in = input_of(procedural(ShapeField{ShapeField::Radial{0.4f, 0.5f, 0.3f}}, 0.1f));
  // These three inputs do not identify their pixels: a frame, a layer mask and an asset without a
  // digest could each change while the description stays the same. They must get no key, or an old
  // picture would be returned.
  EXPECT_FALSE(field_cache_key(input_of(EffectFieldSource{}), 9, 9, std::nullopt));
  EXPECT_FALSE(field_cache_key(input_of(layer_mask_source()), 9, 9, std::nullopt));
  EXPECT_FALSE(field_cache_key(input_of(asset_source("a")), 9, 9, std::nullopt));
  const auto key = field_cache_key(in, 100, 100, std::nullopt);
  ASSERT_TRUE(key);
  // Size and shaping both belong to the key, since either one changes the finished bytes.
  EXPECT_NE(key, field_cache_key(in, 100, 101, std::nullopt));
  auto blurred = in;
  blurred.blurPx = 1;
  EXPECT_NE(key, field_cache_key(blurred, 100, 100, std::nullopt));

  FieldContext ctx{{}, 100, 100, nullptr, nullptr, std::nullopt};
  auto first = resolve_effect_field(in, ctx);
  ASSERT_TRUE(first);
  EXPECT_TRUE(field_mask_cache_contains(*key));
  auto second = resolve_effect_field(in, ctx);
  EXPECT_EQ(first->mask.bytes, second->mask.bytes);
}

// A number beyond the 32-bit range reads as an infinity, and infinities of either sign shape
// a field differently: a centre at +inf clamps to the right edge, one at -inf to the left;
// a threshold at +inf keeps only full pixels, one at -inf keeps every pixel. Such records
// must not share a key, or the second field drawn is the first one's picture.
TEST(FieldCache, InfinitiesOfEitherSignKeepTheirOwnKeys) {
  // Goes through the JSON reader because JSON has no literal for infinity; 1e39 becomes one when
  // narrowed to 32 bits.
  const auto read = [](std::string_view centre_x, std::string_view threshold) {
    return json::from_text<EffectFieldInput>(
        std::string(R"({"threshold":)") + std::string(threshold) +
        R"(,"source":{"kind":"procedural","feather":0.05,"shape":{"kind":"radial","center_x":)" +
        std::string(centre_x) + R"(,"center_y":0.5,"radius":0.25}}})");
  };
  struct Case {
    std::string_view centre_x, threshold;
    Bytes want;
  };
  // At 8 x 1 the pixel centres are 0.125 apart. With the centre held to 1 and a radius of 0.25,
  // the last two lie at 0.25 and 0.75 of the radius and are full; the third from the right is at
  // 1.25 and reads 0.
  const Case cases[] = {
      {"1e39", "1e39", {0, 0, 0, 0, 0, 0, 255, 255}},  // right edge, only full pixels
      {"-1e39", "1e39", {255, 255, 0, 0, 0, 0, 0, 0}},
      {"1e39", "-1e39", Bytes(8, 255)},  // every pixel at or above level 0
  };
  std::vector<std::optional<uint64_t>> keys;
  for (const Case& c : cases) {
    auto in = read(c.centre_x, c.threshold);
    ASSERT_TRUE(in) << in.error();
    // The size is the same for the three records, so the keys can differ only through the centre
    // and the threshold.
    keys.push_back(field_cache_key(*in, 8, 1, std::nullopt));
    FieldContext ctx{{}, 8, 1, nullptr, nullptr, std::nullopt};
    auto field = resolve_effect_field(*in, ctx);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->mask.bytes, c.want) << c.centre_x << " " << c.threshold;
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[0], keys[2]);
  EXPECT_NE(keys[1], keys[2]);
}

TEST(FieldCache, EvictsTheLeastRecentlyUsedUnderTheBudget) {
  const uint64_t mib = 1024 * 1024;
  // Width times height equals the byte count, so each mask weighs exactly the number of MiB in its
  // name.
  const MaskBuffer fifty{1024, 50 * 1024, Bytes(50 * mib)};
  const MaskBuffer twenty{1024, 20 * 1024, Bytes(20 * mib)};
  const MaskBuffer ten{1024, 10 * 1024, Bytes(10 * mib)};
  field_mask_cache_store(0xA1, ten, FieldSemantic::height);
  field_mask_cache_store(0xA2, ten, FieldSemantic::height);
  ASSERT_TRUE(field_mask_cache_lookup(0xA1));  // refreshes A1 ahead of A2
  // 10 + 10 + 50 = 70 MiB is over the budget, and dropping one small mask leaves 60, which fits.
  // A2 goes because the lookup made A1 the more recent of the two.
  field_mask_cache_store(0xA3, fifty, FieldSemantic::height);
  EXPECT_TRUE(field_mask_cache_contains(0xA1));
  EXPECT_FALSE(field_mask_cache_contains(0xA2));
  // Even without A1, 50 + 20 = 70 MiB is too much, so A3 has to leave for A4 to stay.
  field_mask_cache_store(0xA4, twenty, FieldSemantic::height);
  EXPECT_FALSE(field_mask_cache_contains(0xA3));
  // An upper bound and not an exact sum, as fields cached by earlier tests may also count.
  EXPECT_LE(field_mask_cache_total(), kFieldMaskCacheBudget);
  EXPECT_EQ(field_mask_cache_lookup(0xA4)->semantic, FieldSemantic::height);
  // A resident field over 33,554,432 pixels is never stored.
  resident_field_cache_store(0xB1, ResidentField{{}, 8192, 4097, FieldSemantic::opacity});
  // 8192 x 4097 is 33,562,624 pixels, a single row of 8192 above the limit.
  EXPECT_FALSE(resident_field_cache_contains(0xB1));
}

}  // namespace
}  // namespace quorvane::effects
