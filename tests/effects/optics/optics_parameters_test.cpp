/*
 * Checks how JSON becomes the optics and chromatic aberration records: the defaults, the values
 * taken or refused with their exact error texts, and the index each key maps to. Both records go
 * through the same three tests, and the shared `forms` helpers run each parser over a table of
 * cases. A case holds the JSON text, the expected error (empty when the parse must succeed) and,
 * for a success, a check on the parsed record. A record can be written as an object or as an array
 * in field order, so moving or adding a field changes the array cases and the key map together.
 */
#include "effects/optics/optics_parameters.h"

#include <gtest/gtest.h>

#include "support/record_forms.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using O = OpticsParameters;
using C = ChromaticAberrationParameters;

// The values are spelled out as well as checked through the helper, so a changed default has to be
// changed here on purpose.
TEST(OpticsParameters, Defaults) {
  forms::expect_defaults<O>(parse_optics_parameters);
  const O o = *parse_optics_parameters(*qj::parse("{}"));
  EXPECT_EQ(o.submode, "diffusion_glow");
  EXPECT_EQ(o.intensity, 0.9f);
  EXPECT_EQ(o.threshold, 0.5f);
  EXPECT_EQ(o.falloff, 1.5f);
  EXPECT_EQ(o.streakLength, 60.0f);
  EXPECT_EQ(o.streakLengthUnit, "%");
  EXPECT_EQ(o.tint, "#88FFFF");
  EXPECT_EQ(o.radius, 30.0f);
  EXPECT_EQ(o.radiusUnit, "%");
  EXPECT_EQ(o.color, "#FF6644");
  EXPECT_EQ(o.softness, 0.6f);
  EXPECT_EQ(o.anchorX, 0.75f);
  EXPECT_EQ(o.anchorY, 0.25f);
  EXPECT_EQ(o.ghostCount, 3u);
  EXPECT_EQ(o.ghostSpacing, 0.32f);
  EXPECT_EQ(o.ghostSize, 2.2f);
  EXPECT_EQ(o.starburstRays, 6u);
  EXPECT_EQ(o.starburstLength, 5.0f);
  EXPECT_TRUE(o.anchorToCentre);
  EXPECT_EQ(o.angle, 0.0f);
  EXPECT_EQ(o.dispersion, 0.28f);
  EXPECT_EQ(o.halo, 0.18f);
  EXPECT_EQ(o.streak, 0.48f);
  EXPECT_EQ(o.glow, 0.28f);
  EXPECT_EQ(o.apertureBlades, 6u);
  EXPECT_EQ(o.scales, 4u);
  EXPECT_EQ(o.sourceMode, "auto");
  EXPECT_EQ(o.lensProfile, "auto");
  EXPECT_EQ(o.opticalCenterX, 0.5f);
  EXPECT_EQ(o.opticalCenterY, 0.5f);
  EXPECT_EQ(o.squeeze, 1.0f);
  EXPECT_EQ(o.coating, 0.45f);
  EXPECT_EQ(o.dirt, 0.0f);
  EXPECT_EQ(o.ghostDensity, 0.55f);
  EXPECT_EQ(o.ghostFalloff, 0.5f);
  EXPECT_EQ(o.veilingGlare, 0.28f);
  EXPECT_EQ(o.starburst, 0.35f);
  // This is the name that ends the type errors below, as in "invalid type: integer `5`, expected
  // struct OpticsParameters".
  EXPECT_EQ(expecting_optics_parameters(), "struct OpticsParameters");
}

// Where two keys are bad, the one first in byte order is reported, not the one written first:
// "anchorToCentre" comes before "anchorX" because T sorts before X, and "ghostCount" before
// "ghostDensity".
TEST(OpticsParameters, Cases) {
  // The changed fields run from the first, `submode`, through the middle to the last, `starburst`,
  // so an array read with its elements shifted would not give this record back.
  O full;
  full.submode = "lens_flare";
  full.ghostCount = 7;
  full.anchorToCentre = false;
  full.lensProfile = "dirty_zoom";
  full.starburst = 2.0f;
  // Counts are rounded and held to the 32-bit range: 2.6 gives 3, -1 gives 0, and 5000000000 gives
  // 4294967295 where wrapping would give 705032704. A count that isn't a number reports "expected
  // numeric value", while the float, boolean and string fields name the type they found.
  std::vector<Case<O>> cases = {
      {"5", "invalid type: integer `5`, expected struct OpticsParameters"},
      {"false", "invalid type: boolean `false`, expected struct OpticsParameters"},
      {R"({"ghostCount":2.6})", "", [](const O& o) { EXPECT_EQ(o.ghostCount, 3u); }},
      {R"({"ghostCount":-1})", "", [](const O& o) { EXPECT_EQ(o.ghostCount, 0u); }},
      {R"({"ghostCount":5000000000})", "",
       [](const O& o) { EXPECT_EQ(o.ghostCount, 4294967295u); }},
      {R"({"ghostCount":"3"})", "expected numeric value"},
      {R"({"scales":null})", "expected numeric value"},
      {R"({"coating":"0.4"})", "invalid type: string \"0.4\", expected f32"},
      {R"({"anchorToCentre":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"anchorToCentre":null})", "invalid type: null, expected a boolean"},
      {R"({"tint":null})", "invalid type: null, expected a string"},
      // Exact keys: "Center" in the optical centre, "Centre" in the anchor switch.
      {R"({"anchorToCenter":false,"opticalCentreX":0.1,"effectType":"bloom"})", "",
       [](const O& o) {
         // Keys that match no field are ignored without an error, so the misspelled switch leaves
         // the default of true in place.
         EXPECT_TRUE(o.anchorToCentre);
         EXPECT_EQ(o.opticalCenterX, 0.5f);
       }},
      // A submode given in the parameters is stored as read (the dispatch replaces it).
      {R"({"submode":"bloom","radiusUnit":"percent","sourceMode":"Highlights","tint":"#8F8"})", "",
       [](const O& o) {
         // Strings are kept exactly as written: the capital in "Highlights" and the three-digit
         // colour both pass through the parser unchanged.
         EXPECT_EQ(o.submode, "bloom");
         EXPECT_EQ(o.radiusUnit, "percent");
         EXPECT_EQ(o.sourceMode, "Highlights");
         EXPECT_EQ(o.tint, "#8F8");
       }},
      // Key order decides which of two bad keys is reported.
      {R"({"anchorX":"a","anchorToCentre":"b"})", "invalid type: string \"b\", expected a boolean"},
      {R"({"ghostDensity":"a","ghostCount":"b"})", "expected numeric value"},
      // Array form.
      {"[5]", "invalid type: integer `5`, expected a string"},
      {R"(["bloom",0.4])", "",
       [](const O& o) {
         // A short array fills fields from the front and leaves the rest at their defaults.
         // Comparing the whole record as text also catches a value that landed in the wrong field.
         O expected;
         expected.submode = "bloom";
         expected.intensity = 0.4f;
         EXPECT_EQ(qj::to_text(o), qj::to_text(expected));
       }},
      {forms::array_form(full), "",
       [full](const O& o) { EXPECT_EQ(qj::to_text(o), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 38, expected fewer elements in array"},
  };
  forms::run<O>(cases, parse_optics_parameters);
}

// A key that isn't known maps to the field count, one past the last index, so callers must test
// for that value before using the result as an index.
TEST(OpticsParameters, KeyMap) {
  forms::expect_key_map<O>(optics_parameters_field_for_key, optics_field_count);
  EXPECT_EQ(optics_parameters_field_for_key("anchorToCentre"), 18u);
  EXPECT_EQ(optics_parameters_field_for_key("anchorToCenter"), optics_field_count);
  // Index 36 is the last of 37 fields, which is why one extra array element gives "invalid length
  // 38" above.
  EXPECT_EQ(optics_parameters_field_for_key("starburst"), 36u);
}

// Parses an empty array, where the optics test uses an empty object; both leave every field at its
// default.
TEST(ChromaticAberrationParameters, Defaults) {
  forms::expect_defaults<C>(parse_chromatic_aberration_parameters);
  const C c = *parse_chromatic_aberration_parameters(*qj::parse("[]"));
  EXPECT_EQ(c.strength, 0.5f);
  EXPECT_EQ(c.strengthUnit, "%");
  EXPECT_FALSE(c.radial);
  EXPECT_EQ(c.centerX, 0.5f);
  EXPECT_EQ(c.centerY, 0.5f);
  EXPECT_EQ(c.angle, 0.0f);
  EXPECT_EQ(c.sampleMode, "continuous");
  EXPECT_EQ(c.samples, 64u);
}

TEST(ChromaticAberrationParameters, Cases) {
  // A count halfway between two integers goes up, 12.5 to 13. In the array form the elements are
  // read before the length is checked: nine good elements report the length, but with "64" as a
  // string in the eighth place the numeric error comes first.
  std::vector<Case<C>> cases = {
      {"5", "invalid type: integer `5`, expected struct ChromaticAberrationParameters"},
      {"null", "invalid type: null, expected struct ChromaticAberrationParameters"},
      {R"({"radial":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"radial":null})", "invalid type: null, expected a boolean"},
      {R"({"samples":12.5})", "", [](const C& c) { EXPECT_EQ(c.samples, 13u); }},
      {R"({"samples":-4})", "", [](const C& c) { EXPECT_EQ(c.samples, 0u); }},
      {R"({"samples":"16"})", "expected numeric value"},
      {R"({"strength":-0.5,"strengthUnit":"Percent","sampleMode":"Continuous"})", "",
       [](const C& c) {
         // The parser neither clamps nor changes case, so a negative strength and "Percent" reach
         // the effect as given.
         EXPECT_EQ(c.strength, -0.5f);
         EXPECT_EQ(c.strengthUnit, "Percent");
         EXPECT_EQ(c.sampleMode, "Continuous");
       }},
      {R"({"centreX":0.1,"effectType":"chromatic_aberration"})", "",
       [](const C& c) { EXPECT_EQ(c.centerX, 0.5f); }},
      {R"({"strength":"x","angle":null})", "invalid type: null, expected f32"},
      {R"({"samples":"x","sampleMode":1})", "invalid type: integer `1`, expected a string"},
      {R"([2,"px",true])", "",
       [](const C& c) {
         // The integer 2 is accepted for a float field, and the five fields after `radial` keep
         // their defaults.
         C expected;
         expected.strength = 2.0f;
         expected.strengthUnit = "px";
         expected.radial = true;
         EXPECT_EQ(qj::to_text(c), qj::to_text(expected));
       }},
      {R"([0.5,"%",false,0.5,0.5,0,"continuous",64])", "",
       [](const C& c) { EXPECT_EQ(qj::to_text(c), qj::to_text(C{})); }},
      {R"([0.5,"%",false,0.5,0.5,0,"continuous",64,0])",
       "invalid length 9, expected fewer elements in array"},
      {R"([0.5,"%",false,0.5,0.5,0,"continuous","64",0])", "expected numeric value"},
  };
  forms::run<C>(cases, parse_chromatic_aberration_parameters);
}

// The count is 8 here, in line with the cases above that accept eight array elements and refuse
// nine.
TEST(ChromaticAberrationParameters, KeyMap) {
  forms::expect_key_map<C>(chromatic_aberration_parameters_field_for_key,
                           chromatic_aberration_field_count);
}

}  // namespace
