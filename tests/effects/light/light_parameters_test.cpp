/*
 * Checks the JSON readers of three light effects: long shadow, light elevation and spot light. For
 * each record one test pins the defaults and another runs a table of inputs, where an empty error
 * text means the read must succeed and the lambda then inspects the result. Objects may leave keys
 * out and arrays may stop early, with the rest taking defaults, but an array longer than the
 * record is an error. The readers keep odd numbers and names as they are, so limits are applied by
 * the code that uses the records.
 */
#include "effects/light/light_parameters.h"

#include <gtest/gtest.h>

#include <array>

#include "support/record_forms.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using Rgba = std::array<uint8_t, 4>;

TEST(LongShadowParameters, Defaults) {
  forms::expect_defaults<LongShadowParameters>(parse_long_shadow_parameters);
  // An empty object leaves all fields at their defaults, so the literals below pin the values
  // themselves. Changing a default changes how projects that omit the key are read, and must show
  // up here.
  const auto s = *parse_long_shadow_parameters(*qj::parse("{}"));
  EXPECT_EQ(s.longShadowAngle, 45.0f);
  EXPECT_EQ(s.longShadowLength, 18.0f);
  EXPECT_EQ(s.longShadowLengthUnit, "%");
  EXPECT_EQ(s.longShadowSoftness, 0.55f);
  EXPECT_EQ(s.longShadowIntensity, 0.65f);
  EXPECT_EQ(s.longShadowThreshold, 0.32f);
  EXPECT_EQ(s.longShadowKnee, 0.14f);
  EXPECT_EQ(s.longShadowSamples, 56u);
  EXPECT_EQ(s.longShadowColor, (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(s.longShadowBlend, "multiply");
  // The same words end the error for input that is neither object nor array, as in the first row
  // of the next table.
  EXPECT_EQ(expecting_long_shadow_parameters(), "struct LongShadowParameters");
}

TEST(LongShadowParameters, Cases) {
  using R = LongShadowParameters;
  // Two fields differ from the defaults, so the round trip through the array form would expose
  // either one being dropped or reset. The count of 300 also shows that the reader sets no upper
  // limit of 256; resolve_long_shadow_params does that.
  R full;
  full.longShadowBlend = "normal";
  full.longShadowSamples = 300;
  // Sample counts are rounded and stop at zero, so 12.6 reads as 13 and -4 as 0, while the string
  // "12" is refused rather than converted. A colour needs exactly four numbers.
  std::vector<Case<R>> cases = {
      {"5", "invalid type: integer `5`, expected struct LongShadowParameters"},
      {R"({"longShadowSamples":12.6})", "",
       [](const R& r) { EXPECT_EQ(r.longShadowSamples, 13u); }},
      {R"({"longShadowSamples":-4})", "", [](const R& r) { EXPECT_EQ(r.longShadowSamples, 0u); }},
      {R"({"longShadowSamples":"12"})", "expected numeric value"},
      {R"({"longShadowColor":"black"})",
       "invalid type: string \"black\", expected an array of length 4"},
      {R"({"longShadowColor":[0,0,0]})", "invalid length 3, expected an array of length 4"},
      {R"({"longShadowColour":"x","longShadowBlend":"source-over"})", "",
       [](const R& r) {
         // This record's key is spelled `longShadowColor`. The other spelling is an unknown key,
         // which is skipped without an error even though its value is a string, so the default
         // black stays.
         EXPECT_EQ(r.longShadowColor, (Rgba{0, 0, 0, 255}));
         EXPECT_EQ(r.longShadowBlend, "source-over");
       }},
      {"[90]", "",
       [](const R& r) {
         // One element sets the first field, the angle; the text comparison shows that the other
         // nine kept their defaults.
         R expected;
         expected.longShadowAngle = 90.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {forms::array_form(full), "",
       [full](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 11, expected fewer elements in array"},
  };
  forms::run<R>(cases, parse_long_shadow_parameters);
  // The key lookup and the field count must grow together with the record. The length 11 expected
  // above is its 10 fields plus one, so a new field moves that number too.
  forms::expect_key_map<R>(long_shadow_parameters_field_for_key, long_shadow_field_count);
}

TEST(LightElevationParameters, Defaults) {
  forms::expect_defaults<LightElevationParameters>(parse_light_elevation_parameters);
  const auto l = *parse_light_elevation_parameters(*qj::parse("{}"));
  EXPECT_EQ(l.azimuth, 135.0f);
  EXPECT_EQ(l.elevation, 30.0f);
  EXPECT_EQ(l.heightScale, 3.0f);
  EXPECT_EQ(l.ambient, 0.25f);
  EXPECT_EQ(l.intensity, 1.2f);
  EXPECT_EQ(l.colourBlend, 0.0f);
  EXPECT_EQ(l.lightColour, (Rgba{255, 250, 230, 255}));
}

TEST(LightElevationParameters, Cases) {
  using R = LightElevationParameters;
  // A colour with four different channels would reveal swapped or lost elements in the round trip.
  R full;
  full.lightColour = {1, 2, 3, 4};
  std::vector<Case<R>> cases = {
      {"null", "invalid type: null, expected struct LightElevationParameters"},
      {R"({"lightColor":[1,2,3,4],"colorBlend":1})", "",
       [](const R& r) {
         // The spelling rule is the reverse of the long shadow's: here `lightColour` and
         // `colourBlend` are the keys, and the forms without "u" are skipped, leaving the
         // defaults.
         EXPECT_EQ(r.lightColour, (Rgba{255, 250, 230, 255}));
         EXPECT_EQ(r.colourBlend, 0.0f);
       }},
      {R"({"lightColour":[1,2,3,4],"colourBlend":1,"elevation":120})", "",
       [](const R& r) {
         // An elevation past 90 is kept as read; light_elevation_resident_params later treats 120
         // as straight above.
         EXPECT_EQ(r.lightColour, (Rgba{1, 2, 3, 4}));
         EXPECT_EQ(r.colourBlend, 1.0f);
         EXPECT_EQ(r.elevation, 120.0f);
       }},
      {R"({"lightColour":[255,250,230,255,0]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"ambient":"x"})", "invalid type: string \"x\", expected f32"},
      {forms::array_form(full), "",
       [full](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 8, expected fewer elements in array"},
  };
  forms::run<R>(cases, parse_light_elevation_parameters);
  forms::expect_key_map<R>(light_elevation_parameters_field_for_key, light_elevation_field_count);
}

TEST(SpotLightParameters, Defaults) {
  forms::expect_defaults<SpotLightParameters>(parse_spot_light_parameters);
  const auto s = *parse_spot_light_parameters(*qj::parse("{}"));
  EXPECT_EQ(s.centerX, 0.5f);
  EXPECT_EQ(s.centerY, 0.5f);
  EXPECT_EQ(s.radius, 30.0f);
  EXPECT_EQ(s.radiusUnit, "%");
  EXPECT_EQ(s.innerRadius, 0.3f);
  EXPECT_EQ(s.intensity, 1.0f);
  EXPECT_EQ(s.colour, (Rgba{255, 240, 200, 255}));
  EXPECT_EQ(s.spotFalloff, "quadratic");
  EXPECT_EQ(s.blend, "screen");
}

TEST(SpotLightParameters, Cases) {
  using R = SpotLightParameters;
  // Both changed fields are strings, which the array form must carry as well as the numbers.
  R full;
  full.blend = "add";
  full.spotFalloff = "gaussian";
  std::vector<Case<R>> cases = {
      // The dispatch puts "Invalid spot light parameters: " before this text.
      {"5", "invalid type: integer `5`, expected struct SpotLightParameters"},
      {"true", "invalid type: boolean `true`, expected struct SpotLightParameters"},
      {R"({"blend":3})", "invalid type: integer `3`, expected a string"},
      {R"({"blend":"overlay","spotFalloff":"Linear"})", "",
       [](const R& r) {
         // Names are neither checked against a list nor changed in case: "Linear" keeps its
         // capital.
         EXPECT_EQ(r.blend, "overlay");
         EXPECT_EQ(r.spotFalloff, "Linear");
       }},
      // Key order: `blend` before `centerX` before `colour`.
      {R"({"colour":"x","centerX":"y","blend":1})", "invalid type: integer `1`, expected a string"},
      {R"({"colour":"x","centerX":"y"})", "invalid type: string \"y\", expected f32"},
      {R"({"colour":"x"})", "invalid type: string \"x\", expected an array of length 4"},
      {R"({"color":[0,0,0,0]})", "",
       [](const R& r) {
         // Again `color` is not a key of this record, so the warm default remains.
         EXPECT_EQ(r.colour, (Rgba{255, 240, 200, 255}));
       }},
      {R"([0.25,0.75,10,"px"])", "",
       [](const R& r) {
         // Four elements fill the centre, the radius and its unit, in that order; the remaining
         // five of the nine fields must equal the defaults.
         R expected;
         expected.centerX = 0.25f;
         expected.centerY = 0.75f;
         expected.radius = 10.0f;
         expected.radiusUnit = "px";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {forms::array_form(full), "",
       [full](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 10, expected fewer elements in array"},
  };
  forms::run<R>(cases, parse_spot_light_parameters);
  forms::expect_key_map<R>(spot_light_parameters_field_for_key, spot_light_field_count);
}

}  // namespace
