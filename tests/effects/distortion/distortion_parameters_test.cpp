/*
 * Pins how JSON becomes DistortionParameters and how the defaults are written back out. A record
 * can arrive as an object with named members or as an array whose elements fill the members in
 * declaration order, so that order is part of the format. Parsing checks types and array length
 * but neither ranges nor the meaning of texts; clamping and rounding belong to the later resolve
 * step. The shared table runner takes rows of input, expected error (empty for success) and a
 * check on the parsed record.
 */
#include "effects/distortion/distortion_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = DistortionParameters;

// Positions of the ten text members; every other member is a float.
bool is_text_position(size_t i) {
  // These positions follow the member order in the defaults text below. Inserting or moving a
  // member shifts them, and array_of would then put a number where a string is expected.
  for (size_t t : {0, 2, 5, 26, 39, 61, 63, 72, 74, 81}) {
    if (t == i) return true;
  }
  return false;
}
// Each element carries its own index, as the number 41 or the text "t39", so a member's value
// tells which slot it was read from.
std::string array_of(size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    s += is_text_position(i) ? "\"t" + std::to_string(i) + "\"" : std::to_string(i);
  }
  return s + "]";
}

TEST(DistortionParameters, DefaultsOfEmptyForms) {
  const std::string defaults =
      R"({"distortionType":"wave","amplitude":3.0,"amplitudeUnit":"%","frequency":5.0,)"
      R"("phase":0.0,"waveform":"sine","angle":0.0,"chromatic":0.0,"decay":1.0,)"
      R"("bulgeStrength":30.0,"bulgeRadius":0.7,"swirlAngle":180.0,"swirlRadius":0.8,)"
      R"("centerX":0.5,"centerY":0.5,"pinchStrength":50.0,"pinchRadius":0.6,"pinchFalloff":2.0,)"
      R"("fisheyeStrength":50.0,"fisheyeRadius":1.0,"twirlAngle":240.0,"twirlRadius":0.8,)"
      R"("twirlFalloff":2.0,"kaleidoSegments":6.0,"kaleidoRotation":0.0,"kaleidoZoom":1.0,)"
      R"("dimensionLensMode":"dimension","dimensionRadius":0.42,"dimensionSmoothness":0.22,)"
      R"("dimensionPower":55.0,"dimensionScale":1.08,"dimensionDispersion":0.16,)"
      R"("dimensionSpecular":0.24,"dimensionRim":0.18,"starburstRays":14.0,"starburstScale":18.0,)"
      R"("starburstPower":1.35,"starburstGravity":0.25,"starburstRotation":0.0,)"
      R"("starburstMode":"kaleido","starburstChromatic":0.18,"phoenixScale":140.0,)"
      R"("phoenixPower":36.0,"phoenixPhase":0.0,"phoenixLiquidity":5.0,"phoenixRotation":0.0,)"
      R"("phoenixGravity":0.12,"phoenixChromatic":0.08,"prismAngle":24.0,"prismStrength":34.0,)"
      R"("prismDispersion":0.35,"prismFacets":9.0,"prismBevel":0.38,"prismShift":0.0,)"
      R"("mirageAmount":30.0,"mirageScale":92.0,"miragePhase":0.0,"mirageVerticalBias":0.28,)"
      R"("mirageChromatic":0.14,"tearAngle":-18.0,"tearDistance":18.0,"tearDistanceUnit":"%",)"
      R"("tearBandScale":7.5,"tearBandScaleUnit":"%","tearDensity":0.58,"tearJaggedness":0.78,)"
      R"("tearThreshold":0.12,"spectralSpread":0.72,"tearPhase":0.0,"tearSeed":0.0,)"
      R"("smearAngle":162.0,"smearDistance":42.0,"smearDistanceUnit":"%","smearStreakScale":0.45,)"
      R"("smearStreakScaleUnit":"%","smearDensity":0.82,"smearJaggedness":0.58,)"
      R"("smearThreshold":0.06,"smearSpectralSpread":0.82,"smearPhase":0.0,"smearSeed":0.0,)"
      R"("edgeMode":"clamp"})";
  // The third input has keys that match no member: effectType is unknown, and TearSeed and
  // AMPLITUDE differ by case alone. Such keys are passed over without an error, and the defaults
  // stay.
  for (const char* json :
       {"{}", "[]", R"({"effectType": "wave", "TearSeed": 5, "AMPLITUDE": 1})"}) {
    SCOPED_TRACE(json);
    auto r = parse_distortion_parameters(*qj::parse(json));
    ASSERT_TRUE(r) << r.error();
    // Comparing the full text pins names, order and values together.
    EXPECT_EQ(qj::to_text(*r), defaults);
  }
  // With 82 fields the last valid array index is 81, which the array rows of the table below rely
  // on.
  EXPECT_EQ(describe(qj::tag<R>{}).info().fields.size(), 82u);
}

TEST(DistortionParameters, Table) {
  std::vector<Case<R>> cases = {
      {R"(["ripple", 10])", "",
       [](const R& r) {
         // Two elements fill the first two members; the rest of the record keeps its defaults.
         EXPECT_EQ(r.distortionType, "ripple");
         EXPECT_EQ(r.amplitude, 10.0f);
         EXPECT_EQ(r.frequency, 5.0f);
       }},
      {array_of(82), "",
       [](const R& r) {
         // Checks are spread from the first slot to the last, so a shift anywhere in between shows
         // in those after it.
         EXPECT_EQ(r.distortionType, "t0");
         EXPECT_EQ(r.amplitudeUnit, "t2");
         EXPECT_EQ(r.starburstMode, "t39");
         EXPECT_EQ(r.phoenixScale, 41.0f);
         EXPECT_EQ(r.tearSeed, 69.0f);
         EXPECT_EQ(r.smearStreakScaleUnit, "t74");
         EXPECT_EQ(r.smearSeed, 80.0f);
         EXPECT_EQ(r.edgeMode, "t81");
       }},
      {array_of(83), "invalid length 83, expected fewer elements in array"},
      {array_of(70), "",
       [](const R& r) {
         // Seventy elements end with index 69, tearSeed. From index 70 on the defaults apply,
         // hence 162 and not 70 for smearAngle.
         EXPECT_EQ(r.tearSeed, 69.0f);
         EXPECT_EQ(r.smearAngle, 162.0f);
         EXPECT_EQ(r.smearDistanceUnit, "%");
         EXPECT_EQ(r.edgeMode, "clamp");
       }},
      {R"({"amplitude": "5"})", "invalid type: string \"5\", expected f32"},
      {R"({"amplitude": null})", "invalid type: null, expected f32"},
      {R"({"amplitude": 1e39, "tearAngle": -0.0, "phoenixScale": 16777217})", "",
       [](const R& r) {
         // 1e39 is above the largest float, about 3.4e38, and becomes infinity instead of an
         // error. The resolve step has to cope with it.
         EXPECT_EQ(r.amplitude, std::numeric_limits<float>::infinity());
         EXPECT_EQ(r.tearAngle, 0.0f);
         // Zero and minus zero compare equal, so the sign needs a check of its own.
         EXPECT_TRUE(std::signbit(r.tearAngle));
         // 16777217 is 2^24 + 1, which a float cannot hold; it rounds to the even neighbour
         // 16777216.
         EXPECT_EQ(r.phoenixScale, 16777216.0f);
       }},
      {R"({"mirageAmount": -1e39})", "",
       [](const R& r) { EXPECT_EQ(r.mirageAmount, -std::numeric_limits<float>::infinity()); }},
      {R"({"prismFacets": 9.6, "tearSeed": 12345.5, "phoenixLiquidity": -3})", "",
       [](const R& r) {
         // Fractions, large seeds and negative amounts are kept as given here.
         EXPECT_EQ(r.prismFacets, 9.6f);
         EXPECT_EQ(r.tearSeed, 12345.5f);
         EXPECT_EQ(r.phoenixLiquidity, -3.0f);
       }},
      {R"({"edgeMode": ""})", "", [](const R& r) { EXPECT_EQ(r.edgeMode, ""); }},
      {R"({"edgeMode": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"distortionType": "swirl", "effectType": "bulge"})", "",
       [](const R& r) { EXPECT_EQ(r.distortionType, "swirl"); }},
      {R"({"tearSeed": "7"})", "invalid type: string \"7\", expected f32"},
      {R"({"miragePhase": null})", "invalid type: null, expected f32"},
      {R"({"tearDistanceUnit": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"tearDistanceUnit": "Percent", "smearDistanceUnit": ""})", "",
       [](const R& r) {
         // Unit texts are stored unchecked, even unknown or empty ones.
         EXPECT_EQ(r.tearDistanceUnit, "Percent");
         EXPECT_EQ(r.smearDistanceUnit, "");
       }},
      // Bad members: the one whose key sorts first decides.
      {R"({"waveform": 1, "amplitude": true})", "invalid type: boolean `true`, expected f32"},
      {R"("wave")", "invalid type: string \"wave\", expected struct DistortionParameters"},
      {"12", "invalid type: integer `12`, expected struct DistortionParameters"},
  };
  run<R>(cases, parse_distortion_parameters);
}

}  // namespace
