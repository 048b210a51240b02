/*
 * Feeds JSON texts to the parser of the texture displacement record and checks the record or the
 * exact error text it gives, then checks the lookup from key name to field index. Each case holds
 * the input, the expected error, empty when parsing must succeed, and for a success a check on the
 * parsed record. The record can be written as an object by key or as an array by position, so the
 * order of the fields matters as much as their names.
 */
#include "effects/texture_displacement/texture_displacement_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = TextureDisplacementParameters;

TEST(TextureDisplacementParameters, TableInBothForms) {
  const std::string defaults =
      R"({"mapSource":"self","assetId":null,"displaceMode":"gradient","strength":5.0,)"
      R"("strengthUnit":"%","angle":0.0,"procScale":120.0,"procSeed":0,"formType":"curl",)"
      R"("formRotation":0.0,"formShift":0.0,"liquidity":3.0,"flow":0.0,"flowDepth":1.0,)"
      R"("smoothing":0.0,"smoothingUnit":"%","boundary":"clamp","channel":"luminance",)"
      R"("glassRoughness":0.0,"glassDispersion":0.0,"glassSpecular":0.0,"glassFresnel":0.0,)"
      R"("glassAmbient":0.0,"glassLightAngle":0.0,"dropDensity":0.55,"fractureCrackWidth":0.08,)"
      R"("fractureSpread":0.7})";
  // Comparing the whole serialised text pins the defaults, the key order and the number format at
  // once, so a new or moved field has to be changed in this string too.
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  // Holds all 27 values in field order but leaves the bracket open: one case closes it as it is,
  // the other adds a 28th element, which must be refused.
  std::string long_array = R"(["self", null, "gradient", 5, "%", 0, 120, 0, "curl", 0, 0, 3, 0,
                               1, 0, "%", "clamp", "luminance", 0, 0, 0, 0, 0, 0, 0.55, 0.08, 0.7)";
  // procSeed is folded into 32 unsigned bits: 2.5 rounds to 3, 7.49 to 7, -4 is raised to 0 and
  // 4294967296 is held at 4294967295. Unknown keys, such as MapSource with a capital M, are
  // skipped whatever they hold. A strength beyond float range becomes infinity, not an error.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"effectType": "liquid_flow"})", "", is_default},
      {R"({"assetFilename": "a.png", "assetWidth": "x", "MapSource": 1})", "", is_default},
      {long_array + "]", "", is_default},
      {long_array + ", 1]", "invalid length 28, expected fewer elements in array"},
      {R"({"procSeed": 2.5})", "", [](const R& r) { EXPECT_EQ(r.procSeed, 3u); }},
      {R"({"procSeed": 7.49})", "", [](const R& r) { EXPECT_EQ(r.procSeed, 7u); }},
      {R"({"procSeed": -4})", "", [](const R& r) { EXPECT_EQ(r.procSeed, 0u); }},
      {R"({"procSeed": 4294967296})", "", [](const R& r) { EXPECT_EQ(r.procSeed, 4294967295u); }},
      {R"({"procSeed": "7"})", "expected numeric value"},
      {R"({"procSeed": null})", "expected numeric value"},
      {R"({"strength": 12.0})", "", [](const R& r) { EXPECT_EQ(r.strength, 12.0f); }},
      {R"({"strength": "5"})", "invalid type: string \"5\", expected f32"},
      {R"({"strength": 1e40})", "", [](const R& r) { EXPECT_TRUE(std::isinf(r.strength)); }},
      {R"({"strength": -3})", "", [](const R& r) { EXPECT_EQ(r.strength, -3.0f); }},
      {R"({"assetId": null})", "", [](const R& r) { EXPECT_FALSE(r.assetId); }},
      {R"({"assetId": ""})", "", [](const R& r) { EXPECT_EQ(r.assetId, ""); }},
      {R"({"assetId": 42})", "invalid type: integer `42`, expected a string"},
      {R"({"mapSource": "Asset", "boundary": "mirror"})", "",
       [](const R& r) {
         // Names are stored as given; resolve_texture_displacement_params is what refuses an
         // unknown one.
         EXPECT_EQ(r.mapSource, "Asset");
         EXPECT_EQ(r.boundary, "mirror");
       }},
      {R"({"channel": null})", "invalid type: null, expected a string"},
      {R"(["form", "a1", "curl", 4.5, "%", 0, 96, 8])", "",
       [](const R& r) {
         // A short array fills the leading fields, so 96 lands in procScale as the seventh value
         // and 8 in procSeed as the eighth; the rest keep their defaults.
         EXPECT_EQ(r.mapSource, "form");
         EXPECT_EQ(r.assetId, "a1");
         EXPECT_EQ(r.procScale, 96.0f);
         EXPECT_EQ(r.procSeed, 8u);
         EXPECT_EQ(r.formType, "curl");
         EXPECT_EQ(r.fractureSpread, 0.7f);
       }},
      {R"({"angle": "x", "boundary": 3})", "invalid type: string \"x\", expected f32"},
      {"null", "invalid type: null, expected struct TextureDisplacementParameters"},
  };
  run<R>(cases, parse_texture_displacement_parameters, parse_texture_displacement_parameters);
}

TEST(TextureDisplacementParameters, KeyTable) {
  // The position of each key is the index the lookup must return, so the list has to follow the
  // record's field order.
  const char* keys[] = {"mapSource",      "assetId",
                        "displaceMode",   "strength",
                        "strengthUnit",   "angle",
                        "procScale",      "procSeed",
                        "formType",       "formRotation",
                        "formShift",      "liquidity",
                        "flow",           "flowDepth",
                        "smoothing",      "smoothingUnit",
                        "boundary",       "channel",
                        "glassRoughness", "glassDispersion",
                        "glassSpecular",  "glassFresnel",
                        "glassAmbient",   "glassLightAngle",
                        "dropDensity",    "fractureCrackWidth",
                        "fractureSpread"};
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(match_displacement_parameters_field(keys[i]), i) << keys[i];
  }
  // Only whole, exact names match: flo and flows stand either side of flow, and strength is tried
  // with a capital and with a trailing space.
  for (const char* other :
       {"flo", "flows", "Strength", "strength ", "angleUnit", "", "effectType"}) {
    EXPECT_EQ(match_displacement_parameters_field(other), displacement_parameters_no_field)
        << other;
  }
}

}  // namespace
