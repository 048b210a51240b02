/*
 * Checks how JSON becomes a MaterialFxParameters record, which one shared parser reads from either
 * an object or an array. The object form names its fields, while the array form fills them by
 * position, so the order of the fields is part of the format. Fields left out of the input keep
 * their defaults in both forms. Values are checked for type but not for meaning: an unknown kind,
 * an odd unit or a large number is stored as it came. The shared forms helpers run the tables, and
 * serialized text serves to compare whole records.
 */
#include "effects/material/material_fx_parameters.h"

#include <gtest/gtest.h>

#include <array>

#include "support/record_forms.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using M = MaterialFxParameters;
using Rgba = std::array<uint8_t, 4>;

// The literal values pin each default, so changing one in the record must be matched here. An
// empty array supplies no element, which leaves all the fields at their defaults.
TEST(MaterialFxParameters, Defaults) {
  forms::expect_defaults<M>(parse_material_fx_parameters);
  const M m = *parse_material_fx_parameters(*qj::parse("[]"));
  EXPECT_EQ(m.effectType, "holographic_foil");
  EXPECT_EQ(m.hologramScale, 3.2f);
  EXPECT_EQ(m.hologramAngle, 24.0f);
  EXPECT_EQ(m.hologramIntensity, 1.12f);
  EXPECT_EQ(m.hologramShift, 0.0f);
  EXPECT_EQ(m.hologramSaturation, 0.94f);
  EXPECT_EQ(m.hologramGrain, 0.18f);
  EXPECT_EQ(m.chromeScale, 5.5f);
  EXPECT_EQ(m.chromeWarp, 2.4f);
  EXPECT_EQ(m.chromeReflectivity, 1.05f);
  EXPECT_EQ(m.chromeContrast, 1.65f);
  EXPECT_EQ(m.chromeSmoothness, 0.72f);
  EXPECT_EQ(m.chromeFlow, 0.0f);
  EXPECT_EQ(m.chromeTint, (Rgba{210, 225, 255, 255}));
  EXPECT_EQ(m.topoSpacing, 3.0f);
  EXPECT_EQ(m.topoHeight, 0.55f);
  EXPECT_EQ(m.topoInk, 0.72f);
  EXPECT_EQ(m.topoContourWidth, 0.08f);
  EXPECT_EQ(m.topoLightAngle, 135.0f);
  EXPECT_EQ(m.topoPosterize, 0.18f);
  EXPECT_EQ(m.topoTint, (Rgba{18, 24, 30, 255}));
  EXPECT_EQ(m.neonThreshold, 0.38f);
  EXPECT_EQ(m.neonIntensity, 1.15f);
  EXPECT_EQ(m.neonRadius, 7.0f);
  EXPECT_EQ(m.neonDistortion, 1.1f);
  EXPECT_EQ(m.neonHueShift, 0.0f);
  EXPECT_EQ(m.neonEdgeWidth, 2.0f);
  EXPECT_EQ(m.neonColor, (Rgba{0, 220, 255, 255}));
  EXPECT_EQ(m.seed, 0u);
  // Each length has a companion unit string, and all seven start as percent. The loop takes
  // pointers so that a new unit field needs just one more entry.
  for (const std::string* unit :
       {&m.hologramScaleUnit, &m.chromeScaleUnit, &m.chromeWarpUnit, &m.topoSpacingUnit,
        &m.topoContourWidthUnit, &m.neonRadiusUnit, &m.neonDistortionUnit}) {
    EXPECT_EQ(*unit, "%");
  }
}

TEST(MaterialFxParameters, Cases) {
  // This record differs from the defaults in five fields, among them the first (effectType) and
  // the last (seed). A round trip through the array form would therefore show elements that were
  // dropped or shifted.
  M full;
  full.effectType = "liquid_chrome";
  full.chromeTint = {1, 2, 3, 4};
  full.neonColor = {5, 6, 7, 8};
  full.seed = 9;
  full.neonEdgeWidth = 20.0f;
  // A case holds the JSON text, the expected error (empty when parsing should succeed) and a check
  // on the parsed record. The seed rows show its lenient number rule: 7.5 rounds to 8 and -1
  // becomes 0, while the string "3" is refused. Colour elements are strict by contrast, since 256,
  // -1 and even 1.0 are errors.
  std::vector<Case<M>> cases = {
      {"5", "invalid type: integer `5`, expected struct MaterialFxParameters"},
      {"null", "invalid type: null, expected struct MaterialFxParameters"},
      {R"("neon")", "invalid type: string \"neon\", expected struct MaterialFxParameters"},
      // The umbrella's sub-kind key is a field of this record.
      {R"({"effectType":"neon_tube_bloom"})", "",
       [](const M& m) {
         // Comparing the serialized text covers the whole record at once, so a stray change to any
         // other field fails too.
         M expected;
         expected.effectType = "neon_tube_bloom";
         EXPECT_EQ(qj::to_text(m), qj::to_text(expected));
       }},
      {R"({"effectType":"chrome"})", "", [](const M& m) { EXPECT_EQ(m.effectType, "chrome"); }},
      {R"({"effectType":null})", "invalid type: null, expected a string"},
      {R"({"effectType":3})", "invalid type: integer `3`, expected a string"},
      // Numbers and units are stored unchanged.
      {R"({"chromeFlow":1.25,"neonEdgeWidth":20,"chromeContrast":0,"hologramShift":2.5,
           "neonRadiusUnit":"Percent","hologramScaleUnit":""})",
       "",
       [](const M& m) {
         // None of these is clamped by the parser. The limits belong to the step that builds the
         // kernel block, which is where an edge width of 40 becomes 12.
         EXPECT_EQ(m.chromeFlow, 1.25f);
         EXPECT_EQ(m.neonEdgeWidth, 20.0f);
         EXPECT_EQ(m.chromeContrast, 0.0f);
         EXPECT_EQ(m.hologramShift, 2.5f);
         EXPECT_EQ(m.neonRadiusUnit, "Percent");
         EXPECT_EQ(m.hologramScaleUnit, "");
       }},
      {R"({"seed":7.5})", "", [](const M& m) { EXPECT_EQ(m.seed, 8u); }},
      {R"({"seed":-1})", "", [](const M& m) { EXPECT_EQ(m.seed, 0u); }},
      {R"({"seed":"3"})", "expected numeric value"},
      {R"({"topoInk":null})", "invalid type: null, expected f32"},
      {R"({"neonRadiusUnit":7})", "invalid type: integer `7`, expected a string"},
      // The colours.
      {R"({"chromeTint":[1,2,3,4]})", "",
       [](const M& m) {
         EXPECT_EQ(m.chromeTint, (Rgba{1, 2, 3, 4}));
       }},
      {R"({"chromeTint":[210,225,255]})", "invalid length 3, expected an array of length 4"},
      {R"({"chromeTint":[0,0,0,0,0]})", "invalid length 5, expected fewer elements in array"},
      {R"({"topoTint":"#123456"})",
       "invalid type: string \"#123456\", expected an array of length 4"},
      {R"({"neonColor":[256,0,0,0]})", "invalid value: integer `256`, expected u8"},
      {R"({"neonColor":[-1,0,0,0]})", "invalid value: integer `-1`, expected u8"},
      {R"({"neonColor":[1.0,0,0,0]})", "invalid type: floating point `1.0`, expected u8"},
      // Of two bad keys the first in byte order is reported.
      {R"({"topoInk":"x","chromeFlow":"y"})", "invalid type: string \"y\", expected f32"},
      // Array form.
      {R"(["liquid_chrome"])", "",
       [](const M& m) {
         // One element sets field 0 and the rest must equal a default record.
         M expected;
         expected.effectType = "liquid_chrome";
         EXPECT_EQ(qj::to_text(m), qj::to_text(expected));
       }},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {R"(["x",1,2])", "invalid type: integer `2`, expected a string"},
      {forms::array_form(full), "",
       [full](const M& m) { EXPECT_EQ(qj::to_text(m), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 37, expected fewer elements in array"},
  };
  // 17 elements fill the fields up to `chromeTint`.
  qj::Value seventeen = *qj::parse(forms::array_form(full));
  // Indices 0 to 16 remain. effectType takes 0, the seven hologram fields 1 to 7 and the chrome
  // fields 8 to 16, with chromeTint last.
  seventeen.erase(seventeen.begin() + 17, seventeen.end());
  cases.push_back({qj::to_text(seventeen), "", [](const M& m) {
                     EXPECT_EQ(m.effectType, "liquid_chrome");
                     EXPECT_EQ(m.chromeTint, (Rgba{1, 2, 3, 4}));
                     // The full array held 5, 6, 7, 8 here and 9 for the seed. Both lay beyond the
                     // cut, so the defaults return.
                     EXPECT_EQ(m.neonColor, (Rgba{0, 220, 255, 255}));
                     EXPECT_EQ(m.seed, 0u);
                   }});
  forms::run<M>(cases, parse_material_fx_parameters);
}

TEST(MaterialFxParameters, KeyMap) {
  forms::expect_key_map<M>(material_fx_parameters_field_for_key, material_fx_field_count);
  // These positions are the array indices. With seed last at 35 there are 36 fields, which is why
  // one element too many is reported as length 37.
  EXPECT_EQ(material_fx_parameters_field_for_key("effectType"), 0u);
  EXPECT_EQ(material_fx_parameters_field_for_key("topoContourWidthUnit"), 22u);
  EXPECT_EQ(material_fx_parameters_field_for_key("seed"), 35u);
}

}  // namespace
