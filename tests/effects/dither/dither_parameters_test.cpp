/*
 * Checks how parse_dither_parameters turns JSON into a record, and the message it gives when it
 * refuses. One record can be read from an object by key or from an array by position, so the table
 * covers both forms along with number coercion, wrong types and nested colour stops. Successful
 * reads are compared as whole records through qj::to_text or field by field, failures by their
 * exact text. The last test hands a failed read's error to parameter_error and checks the finished
 * line.
 */
#include "effects/dither/dither_parameters.h"

#include <gtest/gtest.h>

#include "effects/dispatch/parameter_errors.h"
#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = DitherParameters;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_dither_parameters;

TEST(DitherParameters, DefaultsOfEmptyObjectAndArray) {
  // Spells out the 46 fields in their positional order: serpentine is at index 3 and stops at
  // index 9, which the array rows of the table rely on. A new field changes this text and also the
  // "invalid length 47" message below, which is 46 plus one.
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"method":"error_diffusion","pattern":"bayer4","kernel":"floyd_steinberg",)"
      R"("serpentine":true,"seed":0,"quantMode":"levels","levels":2,"channels":"rgb",)"
      R"("palette":"viridis","stops":[],"paletteCount":4,"distanceMode":"luminance",)"
      R"("paletteCycle":0.0,"paletteBandMode":"even","strength":1.0,"luminanceThreshold":0.0,)"
      R"("gamma":1.0,"dotSize":1.0,"dotSizeUnit":"px","densityMode":"downsample",)"
      R"("scaleMode":"pitch","dpi":72.0,"fieldPattern":"value_noise","fieldScale":4.0,)"
      R"("fieldScaleUnit":"px","fieldAngle":0.0,"fieldIntensity":0.5,"fieldPhase":0.0,)"
      R"("fieldWarpSource":"none","fieldWarpAmount":0.0,"fieldBlendMode":"off",)"
      R"("fieldSecondaryPattern":"value_noise","fieldSecondaryScale":13.0,)"
      R"("fieldSecondaryScaleUnit":"%","fieldSecondaryAngle":0.0,"fieldSecondaryIntensity":0.5,)"
      R"("fieldSecondaryPhase":0.0,"diffuseAngle":0.0,"contrast":1.5,"attenuation":1.0,)"
      R"("waveAmplitude":0.0,"waveCycles":0.0,"baseKernel":"floyd","bleed":0.0,"smoothing":0.0,)"
      R"("contrastAware":false})");
}

TEST(DitherParameters, Table) {
  R full;
  full.method = "procedural";
  full.serpentine = false;
  // The top of the 64-bit range, where the seeds 1e20 and 1e30 in the table also end up.
  full.seed = 18446744073709551615ull;
  // One stop has an alpha but no interp and the other the reverse, so the round trip covers both
  // optionals present and absent.
  full.stops = {{0.0f, "#000000", 0.5f, std::nullopt}, {1.0f, "#ffffff", std::nullopt, "step"}};
  full.contrastAware = true;
  qj::Value forty_six = *qj::parse(reader_forms::array_form(full));
  // Index 3 is serpentine, after method, pattern and kernel. The other elements stay valid, so the
  // boolean error can come from this one alone.
  forty_six[3] = "yes";
  const std::string bad_serpentine = qj::to_text(forty_six);

  // Each row pairs a JSON text with either an error message or a check on the record read. Names
  // are not validated here: "foo" and "Ordered" are kept as written. Keys are matched by exact
  // case, so "Method" is passed over and the default method stays.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"method": "ordered", "pattern": "bayer8"})", "",
       [](const R& r) {
         // Starting from a default record and comparing the whole text also shows that no other
         // field moved.
         R expected;
         expected.method = "ordered";
         expected.pattern = "bayer8";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      // The texture umbrella's member key is no field.
      {R"({"effectType": "dither", "method": "ordered"})", "",
       [](const R& r) { EXPECT_EQ(r.method, "ordered"); }},
      {R"(["ordered", "bayer8", "atkinson"])", "",
       [](const R& r) {
         // Three elements fill the first three fields by position; a short array is accepted and
         // the other 43 fields keep their defaults.
         R expected;
         expected.method = "ordered";
         expected.pattern = "bayer8";
         expected.kernel = "atkinson";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {"[null]", "invalid type: null, expected a string"},
      {bad_serpentine, "invalid type: string \"yes\", expected a boolean"},
      {R"(["a", "b", "c", true, 0, "levels", 2, "rgb", "viridis", 5])",
       "invalid type: integer `5`, expected a sequence"},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 47, expected fewer elements in array"},
      // Lenient counts.
      {R"({"levels": 3.5, "paletteCount": -2.5})", "",
       [](const R& r) {
         // Fractions round to the nearest count with halves going up: 3.5 gives 4, and 2.5 in the
         // next row gives 3, where rounding halves to even would give 2. Below zero the result
         // stops at 0.
         EXPECT_EQ(r.levels, 4u);
         EXPECT_EQ(r.paletteCount, 0u);
       }},
      {R"({"levels": 2.5})", "", [](const R& r) { EXPECT_EQ(r.levels, 3u); }},
      {R"({"levels": -1, "paletteCount": 1e12})", "",
       [](const R& r) {
         // Out-of-range counts saturate instead of wrapping: -1 becomes 0 and 1e12 becomes the
         // largest 32-bit value.
         EXPECT_EQ(r.levels, 0u);
         EXPECT_EQ(r.paletteCount, 4294967295u);
       }},
      {R"({"levels": "4"})", "expected numeric value"},
      {R"({"paletteCount": null})", "expected numeric value"},
      {R"({"seed": 1e30})", "", [](const R& r) { EXPECT_EQ(r.seed, 18446744073709551615ull); }},
      {R"({"seed": 1e20})", "", [](const R& r) { EXPECT_EQ(r.seed, 18446744073709551615ull); }},
      {R"({"seed": -7})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": 1.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 2u); }},
      {R"({"seed": "1"})", "expected numeric value"},
      // Plain values.
      {R"({"dpi": null})", "invalid type: null, expected f32"},
      {R"({"dpi": 300})", "", [](const R& r) { EXPECT_EQ(r.dpi, 300.0f); }},
      {R"({"serpentine": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"contrastAware": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"strength": 7, "gamma": -1, "dotSize": 0})", "",
       [](const R& r) {
         // Plain floats are stored as given; the reader applies no range to them, so later code
         // receives a negative gamma or a zero dot size unchanged.
         EXPECT_EQ(r.strength, 7.0f);
         EXPECT_EQ(r.gamma, -1.0f);
         EXPECT_EQ(r.dotSize, 0.0f);
       }},
      {R"({"method": "foo", "Method": 1})", "", [](const R& r) { EXPECT_EQ(r.method, "foo"); }},
      {R"({"Method": "ordered"})", "", [](const R& r) { EXPECT_EQ(r.method, "error_diffusion"); }},
      {R"({"method": "Ordered"})", "", [](const R& r) { EXPECT_EQ(r.method, "Ordered"); }},
      // The colour stops.
      {R"({"stops": null})", "invalid type: null, expected a sequence"},
      {R"({"stops": {}})", "invalid type: map, expected a sequence"},
      {R"({"stops": []})", "", [](const R& r) { EXPECT_TRUE(r.stops.empty()); }},
      {R"({"stops": [{"position": 0.5, "color": "#ff0000"}, [1, "#00ff00", 0.5, "step"]]})", "",
       [](const R& r) {
         // Must stop the check on failure, since the lines below index both stops.
         ASSERT_EQ(r.stops.size(), 2u);
         EXPECT_EQ(r.stops[0].position, 0.5f);
         EXPECT_EQ(r.stops[0].color, "#ff0000");
         // The first stop is an object without alpha, which leaves the optional empty instead of
         // filling in a number. The second is the positional form with its four members.
         EXPECT_FALSE(r.stops[0].alpha);
         // Comparing the optional with a plain value also fails when it is empty, so no separate
         // presence check is needed.
         EXPECT_EQ(r.stops[1].alpha, 0.5f);
         EXPECT_EQ(r.stops[1].interp, "step");
       }},
      {R"({"stops": [{"color": "#fff"}]})", "missing field `position`"},
      {R"({"stops": [{"position": 0}]})", "missing field `color`"},
      {R"({"stops": [3]})", "invalid type: integer `3`, expected struct ColorStop"},
      // The first bad member in key order: "bleed" < "dpi", "dpi" < "gamma".
      {R"({"dpi": "x", "bleed": true})", "invalid type: boolean `true`, expected f32"},
      {R"({"gamma": "g", "dpi": "d"})", "invalid type: string \"d\", expected f32"},
      {R"("dither")", "invalid type: string \"dither\", expected struct DitherParameters"},
      {"true", "invalid type: boolean `true`, expected struct DitherParameters"},
      {"3", "invalid type: integer `3`, expected struct DitherParameters"},
      {"null", "invalid type: null, expected struct DitherParameters"},
  };
  // One check captures full by reference, so the table has to run while full is still in scope.
  reader_forms::run<R>(cases, borrowed, nullptr);
}

// A failed read reaches the user behind the effect's own line.
TEST(DitherParameters, DispatchLine) {
  struct {
    const char* json;
    const char* line;
  } cases[] = {
      {R"({"levels": "4"})", "Invalid dither parameters: expected numeric value"},
      {R"(5)",
       "Invalid dither parameters: invalid type: integer `5`, expected struct DitherParameters"},
  };
  for (const auto& c : cases) {
    // The texts are valid JSON, so the dereference holds and the failure comes from reading the
    // record, not from parsing the text.
    auto r = parse_dither_parameters(*qj::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    // The reader's own message has no prefix, as the table shows for the same input;
    // parameter_error puts "Invalid dither parameters: " in front.
    EXPECT_EQ(parameter_error(ParameterError::dither, r.error()), c.line);
  }
}

}  // namespace
