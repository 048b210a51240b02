/*
 * Pins down how texture parameters are read from JSON, copied at a reduced scale and packed when
 * an angle is infinite. Reading is tested through shared helpers that take a table of inputs with
 * either an expected error or a check on the result, for both reader overloads. Whole records are
 * compared through their JSON text, so a change in one field shows up even where no check names
 * it.
 */
#include "effects/texture/texture_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/reaction_diffusion/reader_forms.h"
#include "effects/texture/texture_effect.h"

namespace {

using namespace quorvane::effects;
using R = TextureParameters;

// The same function name appears twice; the declared reader type selects the overload whose
// address is taken.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_texture_parameters;
constexpr record_cases::OwnedReader<R> owned = &parse_texture_parameters;

// The expected text fixes field names, their order and the difference between defaults: optional
// values are null, units are "%", and the stop list is empty rather than null.
TEST(TextureParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"effectType":"","phase":null,"featureSize":null,"featureSizeUnit":"%","octaves":null,)"
      R"("lacunarity":null,"persistence":null,"seed":null,"flow":null,"flowDepth":null,)"
      R"("flowDepthUnit":"%","colorPhase":null,"colorSpread":null,"saturation":null,"lightness":null,)"
      R"("cellSize":null,"cellSizeUnit":"%","jitter":null,"worleyMode":null,"paletteMode":null,)"
      R"("lightnessFloor":null,"gradientMode":null,"startX":null,"startY":null,"endX":null,"endY":null,)"
      R"("centerX":null,"centerY":null,"edgeX":null,"edgeY":null,"angle":null,"palette":null,"stops":[],)"
      R"("colorA":null,"colorB":null,"patternMode":null,"tileSize":null,"tileSizeUnit":"%",)"
      R"("colorMode":null,"brightnessMin":null,"brightnessMax":null})");
}

TEST(TextureParameters, Table) {
  // Seed 0 is set on purpose: it has to survive the round trip as a value and not turn into none.
  R full;
  full.effectType = "gradient";
  full.octaves = 5;
  full.seed = 0;
  full.palette = "custom";
  full.stops = {{0.0f, "#000000", std::nullopt, std::nullopt}};
  full.brightnessMax = 0.75f;
  const std::string full_text = qj::to_text(full);

  // Each row holds the input, the expected error, blank for success, and a check of the record.
  // Arrays fill the fields in order, so in the first row 12 lands in the feature size. The record
  // has 41 fields, hence the complaint about length 42.
  std::vector<reader_forms::Case<R>> cases = {
      {R"(["perlin", 0.25, 12])", "",
       [](const R& r) {
         R expected;
         expected.effectType = "perlin";
         expected.phase = 0.25f;
         expected.featureSize = 12.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {full_text, "", [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {reader_forms::array_form_plus_one(R{}),
       "invalid length 42, expected fewer elements in array"},
      // The lenient optional counts.
      {R"({"octaves": 3.5, "seed": 5000000000})", "",
       [](const R& r) {
         // Counts accept floating and out-of-range numbers: 3.5 rounds to 4, and 5000000000 is
         // held at the largest 32-bit value.
         EXPECT_EQ(r.octaves, 4u);
         EXPECT_EQ(r.seed, 4294967295u);
       }},
      {R"({"octaves": -3, "seed": null})", "",
       [](const R& r) {
         // A negative count is held at 0, whereas null means that no value was given; the two must
         // stay distinguishable.
         EXPECT_EQ(r.octaves, 0u);
         EXPECT_FALSE(r.seed.has_value());
       }},
      {R"({"seed": "12"})", "expected numeric value"},
      {R"({"octaves": true})", "expected numeric value"},
      // Optional numbers and texts take null as none.
      {R"({"phase": null, "palette": null, "worleyMode": null})", "",
       [](const R& r) {
         EXPECT_FALSE(r.phase.has_value());
         EXPECT_FALSE(r.palette.has_value());
         EXPECT_FALSE(r.worleyMode.has_value());
       }},
      {R"({"phase": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"worleyMode": 2})", "invalid type: integer `2`, expected a string"},
      // The plain texts and the stop list refuse null.
      {R"({"featureSizeUnit": null})", "invalid type: null, expected a string"},
      {R"({"effectType": null})", "invalid type: null, expected a string"},
      {R"({"stops": null})", "invalid type: null, expected a sequence"},
      {R"({"stops": []})", "", [](const R& r) { EXPECT_TRUE(r.stops.empty()); }},
      {R"({"stops": ["#fff"]})", "invalid type: string \"#fff\", expected struct ColorStop"},
      {R"({"stops": [{"color": "#fff"}]})", "missing field `position`"},
      {R"({"stops": [{"position": 0, "color": "#fff", "alpha": "1"}]})",
       "invalid type: string \"1\", expected f32"},
      {R"({"unknown": {"a": [null]}, "EffectType": 3})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      // "angle" sorts before "seed".
      {R"({"seed": "x", "angle": "y"})", "invalid type: string \"y\", expected f32"},
      {"null", "invalid type: null, expected struct TextureParameters"},
      {R"("perlin")", "invalid type: string \"perlin\", expected struct TextureParameters"},
  };
  reader_forms::run(cases, borrowed, owned);
}

TEST(TextureParameters, ScaledCopy) {
  R p;
  p.effectType = "checker";
  p.featureSize = 40.0f;
  p.featureSizeUnit = "PX";
  p.flowDepth = 40.0f;
  p.flowDepthUnit = "percent";
  p.cellSize = 40.0f;
  p.cellSizeUnit = "pX";
  p.tileSizeUnit = "px";  // no tile size: stays none
  p.angle = 30.0f;
  p.stops = {{0.5f, "#123456", std::nullopt, std::nullopt}};
  // Taken before the copy, this text serves twice: to show that the source is untouched and that
  // the copy differs only in its pixel sizes.
  const std::string before = qj::to_text(p);

  R half = clone_texture_parameters(p, 0.5f);
  // Only sizes whose unit is px, in whatever letter case, are scaled: 40 * 0.5 = 20. The flow
  // depth is in percent and stays at 40.
  EXPECT_EQ(half.featureSize, 20.0f);
  EXPECT_EQ(half.flowDepth, 40.0f);
  EXPECT_EQ(half.cellSize, 20.0f);
  EXPECT_FALSE(half.tileSize.has_value());
  EXPECT_EQ(half.angle, 30.0f);  // not a size
  EXPECT_EQ(qj::to_text(p), before) << "the input is left unchanged";
  // Putting the two scaled sizes back must restore the original text exactly; a further changed
  // field would remain visible as a difference.
  R back = half;
  back.featureSize = 40.0f;
  back.cellSize = 40.0f;
  EXPECT_EQ(qj::to_text(back), before) << "only the pixel sizes change";

  // The unit has to match in full: a trailing space, a lone p or another unit leaves the size at
  // 40.
  for (const char* unit : {"%", "percent", "pt", "px ", "p", ""}) {
    R q;
    q.tileSize = 40.0f;
    q.tileSizeUnit = unit;
    EXPECT_EQ(clone_texture_parameters(q, 0.5f).tileSize, 40.0f) << unit;
  }
  R q;
  q.tileSize = 40.0f;
  q.tileSizeUnit = "Px";
  EXPECT_EQ(clone_texture_parameters(q, 0.5f).tileSize, 20.0f);
  EXPECT_EQ(clone_texture_parameters(q, 2.0f).tileSize, 40.0f);  // clamped to 1
  EXPECT_EQ(clone_texture_parameters(q, -1.0f).tileSize, 0.0f);  // clamped to 0
  // A scale that is not a number counts as 1. It needs its own rule, because comparisons with NaN
  // are false and a plain clamp would let it through into the size.
  EXPECT_EQ(clone_texture_parameters(q, std::nanf("")).tileSize, 40.0f);
}

TEST(TextureParameters, SharedRulesFieldByField) {
  reader_forms::sweep<R>(borrowed, owned);
}

// A checker turned by 1e39 degrees (read as infinity) has no direction: it lies as at 0
// degrees instead of handing NaN to the generator.
TEST(TextureParameters, InfiniteCheckerAngleLiesAsZero) {
  TextureParameters p;
  p.effectType = "checker";
  p.angle = 0.0f;
  // The reference is packed with an explicit angle of 0, and packing needs no adapter.
  const auto unturned = texture_block(p, 16, 8);
  ASSERT_TRUE(unturned) << unturned.error();
  for (const float angle :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    p.angle = angle;
    const auto b = texture_block(p, 16, 8);
    ASSERT_TRUE(b) << b.error();
    // Comparing the packed bytes covers the whole block, so a NaN in a field derived from the
    // angle would show up here, for both signs of infinity.
    EXPECT_EQ(b->bytes, unturned->bytes) << angle;
  }
}

}  // namespace
