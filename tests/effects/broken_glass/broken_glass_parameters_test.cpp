/*
 * Checks how JSON becomes a BrokenGlassParameters record and which error text comes back when it
 * cannot. Every test starts from text: the defaults test compares the whole record in its text
 * form, the table pairs a text with an expected error or a check on the result, and the last test
 * compares two parsing routes. Reading settles types, rounding and array lengths, while ranges and
 * known names are left for the code that uses the record.
 */
#include "effects/broken_glass/broken_glass_parameters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = BrokenGlassParameters;
using Rgba = std::array<uint8_t, 4>;

// Fixing the pointer type here lets the defaults test and the table share one reader without a
// wrapper function.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_broken_glass_parameters;

TEST(BrokenGlassParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"impactX":0.5,"impactY":0.5,"shardCount":70,"clusterRadius":0.6,"radialBias":0.8,)"
      R"("radialCount":6,"radialLength":1.8,"radialJaggedness":0.25,"radialJaggednessUnit":"%",)"
      R"("crackThickness":0.16,"crackThicknessUnit":"%","thicknessFalloff":0.35,)"
      R"("minThickness":0.035,"minThicknessUnit":"%","highlightColor":[255,255,255,255],)"
      R"("highlightIntensity":0.65,"shadowColor":[0,0,0,255],"shadowIntensity":0.35,)"
      R"("shadowWidth":0.06,"shadowWidthUnit":"%","shardDisplacement":0.7,)"
      R"("shardDisplacementUnit":"%","shardRotation":0.7,"shardRelief":0.22,)"
      R"("shardLightAngle":135.0,"shardSpecular":0.55,"crackTexture":0.3,)"
      R"("crackTextureFreq":0.04,"shardGap":0.0,"shardGapUnit":"%","gapFill":"none",)"
      R"("gapColor":[0,0,0,255],"seed":0})");
}

TEST(BrokenGlassParameters, Table) {
  // Four non-default fields from the start, middle and end of the record, so a slip in array order
  // shows up in the round trip. The record has 33 fields, which is why one extra element is
  // reported as length 34.
  R full;
  full.shardCount = 3;
  full.highlightColor = {1, 2, 3, 4};
  full.gapFill = "crack_color";
  full.seed = 11;
  std::vector<reader_forms::Case<R>> cases = {
      {"[0.25, 0.75, 120]", "",
       [](const R& r) {
         // A short array fills fields by position and leaves the rest at their defaults. Comparing
         // the text forms covers the untouched fields too.
         R expected;
         expected.impactX = 0.25f;
         expected.impactY = 0.75f;
         expected.shardCount = 120;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 34, expected fewer elements in array"},
      {R"({"shardCount": 70.5, "radialCount": -3, "seed": 5000000000})", "",
       [](const R& r) {
         // Counts take any number: 70.5 rounds to 71, -3 stops at 0, and 5000000000 stops at the
         // largest 32-bit value. Numeric strings and null are still refused.
         EXPECT_EQ(r.shardCount, 71u);
         EXPECT_EQ(r.radialCount, 0u);
         EXPECT_EQ(r.seed, 4294967295u);
       }},
      {R"({"shardCount": "70"})", "expected numeric value"},
      {R"({"radialCount": null})", "expected numeric value"},
      {R"({"seed": [1]})", "expected numeric value"},
      {R"({"impactX": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"impactX": null})", "invalid type: null, expected f32"},
      {R"({"highlightColor": [255, 128, 0, 255]})", "",
       [](const R& r) {
         EXPECT_EQ(r.highlightColor, (Rgba{255, 128, 0, 255}));
       }},
      {R"({"highlightColor": [255, 128, 0]})", "invalid length 3, expected an array of length 4"},
      {R"({"highlightColor": [255, 128, 0, 255, 1]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"highlightColor": [255, 128, 0, 256]})", "invalid value: integer `256`, expected u8"},
      {R"({"shadowColor": [255, 128, 0, -1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"gapColor": [255, 128.5, 0, 255]})",
       "invalid type: floating point `128.5`, expected u8"},
      {R"({"gapColor": [255, "0", 0, 255]})", "invalid type: string \"0\", expected u8"},
      {R"({"highlightColor": "#ff8000"})",
       "invalid type: string \"#ff8000\", expected an array of length 4"},
      {R"({"gapFill": "glitter", "shadowWidthUnit": "px", "shardGapUnit": ""})", "",
       [](const R& r) {
         // Unit and fill names are stored as given, even unknown or empty ones.
         EXPECT_EQ(r.gapFill, "glitter");
         EXPECT_EQ(r.shadowWidthUnit, "px");
         EXPECT_EQ(r.shardGapUnit, "");
       }},
      {R"({"gapFill": null})", "invalid type: null, expected a string"},
      {R"({"shardLightAngle": 720, "clusterRadius": -1, "radialLength": 1e39, "radialBias": 90})",
       "",
       [](const R& r) {
         // No range is applied while reading. 1e39 is beyond the largest float, about 3.4e38, so
         // it arrives as infinity and the effect has to cope with it.
         EXPECT_EQ(r.shardLightAngle, 720.0f);
         EXPECT_EQ(r.clusterRadius, -1.0f);
         EXPECT_TRUE(std::isinf(r.radialLength));
         EXPECT_EQ(r.radialBias, 90.0f);
       }},
      {R"({"seed": 0, "effectType": "broken_glass", "Seed": "x", "impactX": 0.5})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      // "gapColor" sorts before "impactX".
      {R"({"impactX": "x", "gapColor": 1})",
       "invalid type: integer `1`, expected an array of length 4"},
      {R"("glass")", "invalid type: string \"glass\", expected struct BrokenGlassParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

// The outcome for one text depends on the route it takes into the record.
TEST(BrokenGlassParameters, RepeatedKey) {
  const char* text = R"({"seed": 2, "seed": 3})";
  auto r = parse_broken_glass_parameters(*qj::parse(text));
  ASSERT_TRUE(r) << r.error();  // a parsed value holds the key once
  // The content form still holds both entries, so the record reader sees the second seed and
  // refuses it.
  auto c = qj::from_content<R>(*qj::parse_content(text));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "duplicate field `seed`");
}

}  // namespace
