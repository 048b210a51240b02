/*
 * Checks how a reaction fusion record is read from JSON and what extreme angles become in the
 * block for the GPU pass. The hand-written table and the generic field sweep both go through
 * reader_forms, which gives each case to the borrowing, the consuming and the direct text reader
 * and compares the outcomes. Whole records are compared by their JSON text, so one wrong field is
 * enough to fail. Reading checks types and converts numbers but lets unknown style names through;
 * those are resolved later, when reaction_fusion_pattern_params builds the block.
 */
#include "effects/reaction_fusion/reaction_fusion_parameters.h"

#include <gtest/gtest.h>

#include <limits>

#include "effects/reaction_diffusion/reader_forms.h"
#include "effects/reaction_fusion/reaction_fusion.h"

namespace {

using namespace quorvane::effects;
using R = ReactionFusionParameters;

// Both constants name the same overloaded function; the pointer type on the left selects the
// overload. If the two signatures became one, the tests would no longer cover two readers.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_reaction_fusion_parameters;
constexpr record_cases::OwnedReader<R> owned = &parse_reaction_fusion_parameters;

// The comparison is by exact text, so it fixes the field order and the number form as well as the
// values: floats keep a decimal (72.0), counts do not (seed 0). A changed default or a new field
// has to be entered here.
TEST(ReactionFusionParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"style":"veils","scale":72.0,"scaleUnit":"px","flow":0.58,"sourceInfluence":0.62,)"
      R"("reaction":0.68,"sharpness":1.75,"detail":5.0,"roughness":2.03,"falloff":0.52,"warpScale":1.55,)"
      R"("warpIterations":1,"ridgeSharpness":2.0,"fieldBlend":0.5,"anisotropy":0.0,"anisoAngle":0.0,)"
      R"("phase":0.0,"seed":0,"outputMode":"tint","outputMap":"tint","compositeColor":"#FF00F6",)"
      R"("duotoneColor":"#0A0A2A","compositeOpacity":0.62,"outputContrast":1.08,"outputGamma":1.0,)"
      R"("invertOutput":false,"colormap":"cyberpunk","stops":[],"invertColormap":false,)"
      R"("lightAngle":135.0,"lightElevation":45.0,"lightStrength":1.0})");
}

TEST(ReactionFusionParameters, Table) {
  R full;
  full.style = "lava";
  full.seed = 77;
  // One stop leaves both optional members empty and the other sets both, so the round trips below
  // cover each form.
  full.stops = {{0.25f, "#102030", std::nullopt, std::nullopt}, {1.0f, "#ffffff", 0.5f, "step"}};
  full.lightStrength = 3.0f;
  // The lambdas in the table hold references to this string and to defaults, so both have to live
  // until the run at the end of the test.
  const std::string full_text = qj::to_text(full);
  const std::string defaults = qj::to_text(R{});

  std::vector<reader_forms::Case<R>> cases = {
      {R"(["cells", 50, "%"])", "",
       [&](const R& r) {
         EXPECT_EQ(r.style, "cells");
         EXPECT_FLOAT_EQ(r.scale, 50.0f);
         EXPECT_EQ(r.scaleUnit, "%");
         R expected;
         expected.style = "cells";
         expected.scale = 50.0f;
         expected.scaleUnit = "%";
         // Three array elements fill the first three fields in declaration order. Comparing the
         // whole record also proves that the other 29 fields kept their defaults.
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {full_text, "", [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 33, expected fewer elements in array"},
      // Unknown keys and keys that differ in case are skipped.
      {R"({"pattern": "cells", "ScaleUnit": "%", "effectType": "reaction_fusion"})", "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); }},
      {R"({"seed": 2.5, "warpIterations": 1e12})", "",
       [](const R& r) {
         // Counts accept any JSON number: 2.5 rounds away from zero to 3, and 1e12 is clamped to
         // the largest 32-bit value.
         EXPECT_EQ(r.seed, 3u);
         EXPECT_EQ(r.warpIterations, 4294967295u);
       }},
      {R"({"seed": -2})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": "7"})", "expected numeric value"},
      {R"({"warpIterations": null})", "expected numeric value"},
      {R"({"scale": "72"})", "invalid type: string \"72\", expected f32"},
      {R"({"invertOutput": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"invertColormap": null})", "invalid type: null, expected a boolean"},
      {R"({"style": null})", "invalid type: null, expected a string"},
      {R"({"stops": null})", "invalid type: null, expected a sequence"},
      {R"({"stops": [[0.5]]})", "invalid length 1, expected struct ColorStop with 4 elements"},
      {R"({"stops": [[0.5, "#fff", 1, "linear", 0]]})",
       "invalid length 5, expected fewer elements in array"},
      // Names the effect does not know are stored unchanged.
      {R"({"style": "nebula", "outputMode": "hologram"})", "",
       [](const R& r) {
         EXPECT_EQ(r.style, "nebula");
         EXPECT_EQ(r.outputMode, "hologram");
       }},
      // The first bad member in sorted key order decides ("scale" < "style").
      {R"({"style": null, "scale": "x"})", "invalid type: string \"x\", expected f32"},
      {R"({"stops": 1, "seed": "x"})", "expected numeric value"},
      {"1.5", "invalid type: floating point `1.5`, expected struct ReactionFusionParameters"},
      {"null", "invalid type: null, expected struct ReactionFusionParameters"},
  };
  reader_forms::run(cases, borrowed, owned);
}

TEST(ReactionFusionParameters, SharedRulesFieldByField) {
  // No base is passed, so the sweep leaves out no field and uses the default record as its sample.
  reader_forms::sweep<R>(borrowed, owned);
}

// Angles of 1e39 degrees (read as infinities) have no direction: the stretching and the
// relief light point as at 0 degrees instead of handing NaN to the pass.
TEST(ReactionFusionAngles, InfiniteAnglesActAsZero) {
  for (const float angle :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    R p;
    // The defaults are 0 for anisoAngle and 135 for lightAngle, so the zero expected for the light
    // cannot come from falling back to the default. NaN would fail too, as it equals nothing.
    p.anisoAngle = angle;
    p.lightAngle = angle;
    const auto b = reaction_fusion_pattern_params(p, 16, 8).block;
    EXPECT_EQ(b.aniso_angle, 0.0f) << angle;
    EXPECT_EQ(b.light_angle, 0.0f) << angle;
  }
}

}  // namespace
