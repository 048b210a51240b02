/*
 * Pins down how four glass effect records are read from JSON: their defaults, the forms they
 * accept and the exact error text for input they refuse. For each record, a Defaults test parses
 * an object that holds just effectType, and a Cases test sends a table of inputs through the
 * parser with forms::run. A Case holds the JSON text, the expected error (empty when reading must
 * succeed) and a check of the resulting record. A record can be read by key from an object or by
 * position from an array, so both key names and field order are fixed here.
 */
#include "effects/glass/glass_parameters.h"

#include <gtest/gtest.h>

#include <array>

#include "support/record_forms.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using Rgba = std::array<uint8_t, 4>;

// effectType is not a field of the record, so this object counts as empty and each value below is
// a fallback. Stored JSON that leaves a key out takes that fallback, so changing a default changes
// how such JSON is read.
TEST(CrackedIceParameters, Defaults) {
  forms::expect_defaults<CrackedIceParameters>(parse_cracked_ice_parameters);
  const auto c = *parse_cracked_ice_parameters(*qj::parse(R"({"effectType":"cracked_ice"})"));
  EXPECT_EQ(c.iceScale, 7.0f);
  EXPECT_EQ(c.iceRefraction, 0.75f);
  EXPECT_EQ(c.iceCrackWidth, 0.18f);
  EXPECT_EQ(c.iceCrackDensity, 0.68f);
  EXPECT_EQ(c.iceBranching, 0.62f);
  EXPECT_EQ(c.iceFrost, 0.42f);
  EXPECT_EQ(c.iceAbsorption, 0.32f);
  EXPECT_EQ(c.iceCaustics, 0.5f);
  EXPECT_EQ(c.iceRelief, 0.66f);
  EXPECT_EQ(c.iceDispersion, 0.22f);
  EXPECT_EQ(c.iceLightAngle, 132.0f);
  EXPECT_EQ(c.iceSpecular, 0.46f);
  EXPECT_EQ(c.iceAmbient, 0.62f);
  // The inner parentheses are needed: without them the preprocessor would split the braced list at
  // its commas into extra macro arguments.
  EXPECT_EQ(c.iceTint, (Rgba{214, 244, 255, 255}));
  EXPECT_EQ(c.seed, 0u);
  EXPECT_EQ(c.iceScaleUnit, "%");
  EXPECT_EQ(c.iceRefractionUnit, "%");
  EXPECT_EQ(c.iceCrackWidthUnit, "%");
}

TEST(CrackedIceParameters, Cases) {
  using R = CrackedIceParameters;
  // This record differs from the defaults in a few fields, so the array round trip below shows
  // when one of them is dropped or lands in the wrong position.
  R full;
  full.iceTint = {1, 2, 3, 4};
  full.seed = 17;
  full.iceScaleUnit = "px";
  // In the array form [3] fills the first field and the rest fall back, while [3,4] fails because
  // the second position takes a string. With two bad values in one object, the error names the
  // first one met, here "big" and not "one".
  std::vector<Case<R>> cases = {
      {"5", "invalid type: integer `5`, expected struct CrackedIceParameters"},
      {"[3]", "",
       [](const R& r) {
         // Comparing the whole text instead of iceScale alone also proves that the 17 fields
         // absent from [3] kept their defaults.
         R expected;
         expected.iceScale = 3.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {"[3,4]", "invalid type: integer `4`, expected a string"},
      {R"({"iceTint":"#d6f4ff"})",
       "invalid type: string \"#d6f4ff\", expected an array of length 4"},
      {R"({"iceScale":"big","seed":"one"})", "invalid type: string \"big\", expected f32"},
      {R"({"iceCrackDensity":1.088,"iceRefraction":-1,"iceScaleUnit":"Percent"})", "",
       [](const R& r) {
         // Reading does not clamp or normalise: a refraction of -1 stays -1, and "Percent" keeps
         // its capital letter. Whatever uses the record has to cope with such values.
         EXPECT_EQ(r.iceCrackDensity, 1.088f);
         EXPECT_EQ(r.iceRefraction, -1.0f);
         EXPECT_EQ(r.iceScaleUnit, "Percent");
       }},
      {R"({"seed":2.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 3u); }},
      {R"({"seed":"2"})", "expected numeric value"},
      {R"({"IceScale":1})", "", [](const R& r) { EXPECT_EQ(r.iceScale, 7.0f); }},
      {forms::array_form(full), "",
       [full](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 19, expected fewer elements in array"},
  };
  // The last rows cover three rules. A seed is rounded, 2.5 to 3, but a quoted "2" is refused;
  // keys match by exact case, so IceScale is skipped and iceScale stays 7; and 18 fields plus one
  // surplus element give the length 19 in the error.
  forms::run<R>(cases, parse_cracked_ice_parameters);
  // Ties the key lookup to the field count, so a field added to the record has to be added to
  // both.
  forms::expect_key_map<R>(cracked_ice_parameters_field_for_key, cracked_ice_field_count);
}

TEST(PlasticWrapParameters, Defaults) {
  forms::expect_defaults<PlasticWrapParameters>(parse_plastic_wrap_parameters);
  // The result is dereferenced without a check because the call above has already exercised the
  // defaults; a parse error here would be undefined behaviour, not a clean test failure.
  const auto p = *parse_plastic_wrap_parameters(*qj::parse(R"({"effectType":"plastic_wrap"})"));
  EXPECT_EQ(p.plasticScale, 4.0f);
  EXPECT_EQ(p.plasticRefraction, 0.55f);
  EXPECT_EQ(p.plasticTensionAngle, 35.0f);
  EXPECT_EQ(p.plasticStretch, 0.55f);
  EXPECT_EQ(p.plasticCrinkle, 0.72f);
  EXPECT_EQ(p.plasticHighlight, 0.72f);
  EXPECT_EQ(p.plasticRoughness, 0.32f);
  EXPECT_EQ(p.plasticDispersion, 0.16f);
  EXPECT_EQ(p.plasticHaze, 0.12f);
  EXPECT_EQ(p.plasticLightAngle, 125.0f);
  EXPECT_EQ(p.plasticTint, (Rgba{238, 246, 255, 255}));
  EXPECT_EQ(p.seed, 0u);
  EXPECT_EQ(p.plasticScaleUnit, "%");
  EXPECT_EQ(p.plasticRefractionUnit, "%");
}

TEST(PlasticWrapParameters, Cases) {
  using R = PlasticWrapParameters;
  // Tint and seed are set away from their defaults so that the round trip through the array form
  // has something to lose.
  R full;
  full.plasticTint = {9, 8, 7, 6};
  full.seed = 4;
  // A tint must be an array of exactly four numbers: a hex string fails on its type, and three
  // channels fail on length instead of getting an implied alpha. The record has 14 fields, hence
  // the length 15 for one surplus element.
  std::vector<Case<R>> cases = {
      {"null", "invalid type: null, expected struct PlasticWrapParameters"},
      {"[3]", "", [](const R& r) { EXPECT_EQ(r.plasticScale, 3.0f); }},
      {"[3,4]", "invalid type: integer `4`, expected a string"},
      {R"({"plasticTint":"#eef6ff"})",
       "invalid type: string \"#eef6ff\", expected an array of length 4"},
      {R"({"plasticTint":[238,246,255]})", "invalid length 3, expected an array of length 4"},
      {R"({"plasticScale":"big","seed":"one"})", "invalid type: string \"big\", expected f32"},
      {R"({"plasticCrinkle":1.224,"plasticRefraction":-1,"plasticScaleUnit":""})", "",
       [](const R& r) {
         EXPECT_EQ(r.plasticCrinkle, 1.224f);
         EXPECT_EQ(r.plasticRefraction, -1.0f);
         // An empty unit is kept as it is and is not replaced by the default "%".
         EXPECT_EQ(r.plasticScaleUnit, "");
       }},
      {forms::array_form(full), "",
       [full](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 15, expected fewer elements in array"},
  };
  forms::run<R>(cases, parse_plastic_wrap_parameters);
  forms::expect_key_map<R>(plastic_wrap_parameters_field_for_key, plastic_wrap_field_count);
}

TEST(ScratchedGlassParameters, Defaults) {
  forms::expect_defaults<ScratchedGlassParameters>(parse_scratched_glass_parameters);
  const auto s =
      *parse_scratched_glass_parameters(*qj::parse(R"({"effectType":"scratched_glass"})"));
  EXPECT_EQ(s.scratchAngle, 18.0f);
  EXPECT_EQ(s.scratchDensity, 0.72f);
  EXPECT_EQ(s.scratchLength, 9.0f);
  EXPECT_EQ(s.scratchWidth, 0.12f);
  EXPECT_EQ(s.scratchRoughness, 0.58f);
  EXPECT_EQ(s.scratchRefraction, 0.32f);
  EXPECT_EQ(s.scratchDispersion, 0.18f);
  EXPECT_EQ(s.scratchHaze, 0.08f);
  EXPECT_EQ(s.scratchTint, (Rgba{236, 246, 255, 255}));
  EXPECT_EQ(s.scratchLightAngle, 138.0f);
  EXPECT_EQ(s.scratchSpecular, 0.6f);
  EXPECT_EQ(s.scratchAmbient, 0.78f);
  EXPECT_EQ(s.seed, 0u);
  EXPECT_EQ(s.scratchLengthUnit, "%");
  EXPECT_EQ(s.scratchWidthUnit, "%");
  EXPECT_EQ(s.scratchRefractionUnit, "%");
}

TEST(ScratchedGlassParameters, Cases) {
  using R = ScratchedGlassParameters;
  // An all-zero tint is a real value here and must survive the round trip; it must not be mistaken
  // for an absent one and turned back into 236, 246, 255, 255.
  R full;
  full.scratchTint = {0, 0, 0, 0};
  full.seed = 99;
  // The 17-number array is one element too long as well as wrongly typed. The type error at the
  // fourth position, which takes a string, is expected because elements are read in order and the
  // surplus one is never reached.
  std::vector<Case<R>> cases = {
      {R"("x")", "invalid type: string \"x\", expected struct ScratchedGlassParameters"},
      {"[3]", "", [](const R& r) { EXPECT_EQ(r.scratchAngle, 3.0f); }},
      {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]",
       "invalid type: integer `4`, expected a string"},
      {R"({"scratchTint":"#ecf6ff"})",
       "invalid type: string \"#ecf6ff\", expected an array of length 4"},
      {R"({"scratchDensity":2,"scratchRefraction":-1,"scratchLengthUnit":"PERCENT"})", "",
       [](const R& r) {
         // Density 2, refraction -1 and the upper-case unit all come through unchanged, as range
         // and spelling are not judged while reading.
         EXPECT_EQ(r.scratchDensity, 2.0f);
         EXPECT_EQ(r.scratchRefraction, -1.0f);
         EXPECT_EQ(r.scratchLengthUnit, "PERCENT");
       }},
      {forms::array_form(full), "",
       [full](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 17, expected fewer elements in array"},
  };
  forms::run<R>(cases, parse_scratched_glass_parameters);
  forms::expect_key_map<R>(scratched_glass_parameters_field_for_key, scratched_glass_field_count);
}

TEST(ReededGlassParameters, Defaults) {
  forms::expect_defaults<ReededGlassParameters>(parse_reeded_glass_parameters);
  const auto r = *parse_reeded_glass_parameters(*qj::parse(R"({"effectType":"reeded_glass"})"));
  EXPECT_EQ(r.reedWidth, 2.0f);
  EXPECT_EQ(r.reedWidthUnit, "%");
  EXPECT_EQ(r.amount, 1.5f);
  EXPECT_EQ(r.amountUnit, "%");
  EXPECT_EQ(r.angle, 90.0f);
  EXPECT_EQ(r.profile, "cylindrical");
  EXPECT_EQ(r.dispersion, 0.2f);
  EXPECT_EQ(r.surfaceMode, "reeds");
  EXPECT_EQ(r.surfaceDepth, 0.35f);
  EXPECT_EQ(r.surfaceLightAngle, 135.0f);
  EXPECT_EQ(r.surfaceSpecular, 0.35f);
  EXPECT_EQ(r.surfaceAmbient, 0.55f);
  EXPECT_EQ(r.surfaceRidgeSharpness, 0.62f);
  // This text is the ending of the "expected ..." error that the first row of the Cases test below
  // looks for.
  EXPECT_EQ(expecting_reeded_glass_parameters(), "struct ReededGlassParameters");
}

TEST(ReededGlassParameters, Cases) {
  using R = ReededGlassParameters;
  // Both names and a negative amount differ from the defaults, so the round trip covers strings as
  // well as numbers.
  R full;
  full.profile = "sawtooth";
  full.surfaceMode = "grid";
  full.amount = -4.0f;
  std::vector<Case<R>> cases = {
      {"7", "invalid type: integer `7`, expected struct ReededGlassParameters"},
      // Keys that stored layer presets carry beside the record's own are skipped.
      {R"({"amplitude":3,"amplitudeUnit":"px","frequency":2,"phase":0.5,"waveform":"sine",
           "chromatic":true,"effectType":"reeded_glass"})",
       "", [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {R"([4,"px",3])", "",
       [](const R& r) {
         // Width, its unit and amount are the first three positions, so each unit follows its
         // length directly. The ice record differs: its array [3,4] is not enough to reach such a
         // pair.
         R expected;
         expected.reedWidth = 4.0f;
         expected.reedWidthUnit = "px";
         expected.amount = 3.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"({"profile":1})", "invalid type: integer `1`, expected a string"},
      {R"({"profile":2})", "invalid type: integer `2`, expected a string"},
      {R"({"profile":"Round","surfaceMode":"Grid","amount":-4,"dispersion":1.5,"reedWidth":0})", "",
       [](const R& r) {
         // profile and surfaceMode are plain strings to the reader: unknown or differently cased
         // names are kept, while the integers 1 and 2 are refused and not taken as an index into a
         // list of names.
         EXPECT_EQ(r.profile, "Round");
         EXPECT_EQ(r.surfaceMode, "Grid");
         EXPECT_EQ(r.amount, -4.0f);
         EXPECT_EQ(r.dispersion, 1.5f);
         EXPECT_EQ(r.reedWidth, 0.0f);
       }},
      {R"({"surfaceDepth":null})", "invalid type: null, expected f32"},
      {forms::array_form(full), "",
       [full](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 14, expected fewer elements in array"},
  };
  // An explicit null is an error, unlike a missing key, which gives the default. One surplus
  // element makes 14 because the record has 13 fields.
  forms::run<R>(cases, parse_reeded_glass_parameters);
  forms::expect_key_map<R>(reeded_glass_parameters_field_for_key, reeded_glass_field_count);
}

}  // namespace
