// The resident eligibility rules: by name, by sub-kind and by the values that select a path
// the GPU arms lack.
#include <gtest/gtest.h>

#include "effects/dispatch/resident_eligibility.h"

namespace quorvane::effects {
namespace {

using json::Value;

// One row of the table: the two arguments for `resident_kind_eligible` and the answer expected
// from it. The rows are brace-initialised in member order, so a new member belongs at the end,
// with a default, or every row has to change.
struct Case {
  // The outer effect type. A sub-kind is named by `effectType` in the parameters, and the pair
  // decides: `toon` as the type is not eligible, while `filter` with `effectType` `toon` is.
  const char* type;
  // An object in all rows but one. `anisotropic_kuwahara` is passed JSON null and is still
  // expected to be eligible, so null parameters must not be treated as a refusal in themselves.
  Value params;
  bool eligible;
};

// Neighbouring rows differ in one value to pin a limit from both sides: `pointCount` 5000 passes
// and 5001 does not, `sigma` 0.11 passes and 0.1 does not, `posterizeLevels` 2 passes and 1 does
// not. Move a limit in the rules and both of its rows need to move.
TEST(ResidentEligibility, Table) {
  // A missing value has its own expected answer, which differs by kind: `gaussian_blur` without
  // `sigma` is eligible, but `posterize` without `posterizeLevels` and `threshold` without
  // `threshold` are not. For `reaction_diffusion`, a missing `useGpu` or the string "yes" passes
  // and the value false declines.
  const Case cases[] = {
      {"lut", Value::object(), true},
      {"temporal_phosphor_persistence", Value::object(), true},
      {"anisotropic_kuwahara", Value(nullptr), true},
      {"pixelate", Value::object(), false},
      {"toon", Value::object(), false},
      {"compression", Value::object(), false},
      {"image", Value::object(), false},
      {"select", Value::object(), false},
      {"matte", Value{{"effectType", "luma_key"}}, true},
      {"matte", Value{{"effectType", "color_key"}}, true},
      {"matte", Value{{"effectType", "cutout"}}, false},
      {"matte", Value::object(), false},
      {"generative", Value{{"mode", "procedural"}}, true},
      {"generative", Value{{"patternType", "worley"}}, true},
      {"generative", Value{{"patternType", "stripes"}}, false},
      {"generative", Value::object(), false},
      {"surface", Value{{"effectType", "crystal_facets"}}, true},
      {"surface", Value{{"effectType", "motion_trails"}, {"usesTemporalFrames", true}}, false},
      {"surface", Value{{"effectType", "motion_trails"}}, true},
      {"surface", Value{{"effectType", "pixelate"}}, false},
      {"surface", Value::object(), false},
      {"texture", Value{{"effectType", "dither"}, {"method", "floyd_steinberg"}}, false},
      {"texture", Value{{"effectType", "dither"}, {"method", "ordered"}}, true},
      {"texture", Value{{"effectType", "dither"}, {"method", "modulated_diffuse"}, {"bleed", 0}},
       true},
      {"texture", Value{{"effectType", "dither"}, {"method", "modulated_diffuse"}, {"bleed", 0.2}},
       false},
      {"texture", Value{{"effectType", "dither"}, {"method", "modulated_diffuse"}}, true},
      {"texture", Value{{"effectType", "dither"}}, false},
      {"texture", Value{{"effectType", "halftone"}}, true},
      {"data_corruption", Value{{"effectType", "pixelate"}}, true},
      {"data_corruption", Value{{"effectType", "pixelate"}, {"sample", "median"}}, false},
      {"data_corruption", Value{{"effectType", "pixelate"}, {"sample", "centre"}}, true},
      {"data_corruption", Value{{"effectType", "compression"}}, false},
      {"distortion", Value{{"effectType", "wave"}}, true},
      {"distortion", Value{{"effectType", "texture_displacement"}}, true},
      {"distortion", Value{{"effectType", "liquid_flow"}, {"displaceMode", "wobble"}}, false},
      {"distortion", Value{{"effectType", "liquid_flow"}, {"strength", "x"}}, false},
      {"distortion", Value{{"effectType", 1}}, false},
      {"filter", Value::object(), false},
      {"filter",
       Value{{"effectType", "triangulation"}, {"pointCount", 5000}, {"distribution", "random"}},
       true},
      {"filter",
       Value{{"effectType", "triangulation"}, {"pointCount", 5001}, {"distribution", "random"}},
       false},
      {"filter",
       Value{{"effectType", "triangulation"}, {"pointCount", 10}, {"distribution", "edge_biased"}},
       false},
      {"filter",
       Value{{"effectType", "color_replace"},
             {"hasSeed", true},
             {"contiguous", false},
             {"mode", "replace"}},
       false},
      {"filter",
       Value{{"effectType", "color_replace"},
             {"hasSeed", true},
             {"contiguous", false},
             {"mode", "solid"}},
       true},
      {"filter",
       Value{{"effectType", "color_replace"},
             {"hasSeed", true},
             {"contiguous", true},
             {"mode", "solid"}},
       false},
      {"filter", Value{{"effectType", "color_replace"}, {"hasSeed", false}, {"mode", "replace"}},
       true},
      {"filter", Value{{"effectType", "gaussian_blur"}, {"sigma", 0.1}}, false},
      {"filter", Value{{"effectType", "gaussian_blur"}, {"sigma", 0.11}}, true},
      {"filter", Value{{"effectType", "gaussian_blur"}}, true},
      {"filter", Value{{"effectType", "posterize"}, {"posterizeLevels", 1}}, false},
      {"filter", Value{{"effectType", "posterize"}, {"posterizeLevels", 2}}, true},
      {"filter", Value{{"effectType", "posterize"}}, false},
      {"filter", Value{{"effectType", "threshold"}}, false},
      {"filter", Value{{"effectType", "threshold"}, {"threshold", 128}}, true},
      {"filter", Value{{"effectType", "toon"}}, true},
      {"filter", Value{{"effectType", "vintage"}}, false},
      {"reaction_diffusion", Value{{"useGpu", "yes"}}, true},
      {"reaction_diffusion", Value{{"useGpu", false}}, false},
      {"reaction_diffusion", Value::object(), true},
      {"three_d_augment", Value{{"heightSource", "auto"}, {"resolvedHeightSource", "edges"}},
       false},
      {"three_d_augment", Value{{"heightSource", "luminance"}}, true},
      {"three_d_augment", Value{{"heightSource", "auto"}}, true},
  };
  // The rows share no state, so their order does not matter, and EXPECT lets the loop go on after
  // a mismatch and report the remaining rows too.
  for (const Case& c : cases) {
    // Many rows share a type, so the message adds the dumped parameters to identify the one that
    // failed.
    EXPECT_EQ(resident_kind_eligible(c.type, c.params), c.eligible)
        << c.type << " " << c.params.dump();
  }
}

// A request for earlier frames can sit in three top-level members or inside a nested `temporal`
// object. It matters to eligibility as well: the table above declines `motion_trails` when
// `usesTemporalFrames` is true and accepts it without that member.
TEST(ResidentEligibility, TemporalFrameRequests) {
  EXPECT_FALSE(effect_uses_temporal_frames(Value::object()));
  EXPECT_FALSE(effect_uses_temporal_frames(Value{{"usesTemporalFrames", false}}));
  // Only the JSON value true asks for earlier frames.
  EXPECT_TRUE(effect_uses_temporal_frames(Value{{"usesTemporalFrames", true}}));
  // Each of the other two top-level members is enough by itself, with `usesTemporalFrames` absent.
  EXPECT_TRUE(effect_uses_temporal_frames(Value{{"temporalFrames", true}}));
  EXPECT_TRUE(effect_uses_temporal_frames(Value{{"temporalMode", true}}));
  // A number is not read as a frame count here: 3 gives false, and so do the strings "echo" and
  // "true" below.
  EXPECT_FALSE(effect_uses_temporal_frames(Value{{"temporalFrames", 3}}));
  EXPECT_FALSE(effect_uses_temporal_frames(Value{{"temporalMode", "echo"}}));
  EXPECT_FALSE(effect_uses_temporal_frames(Value{{"usesTemporalFrames", "true"}}));
  // In the nested object either `enabled` or `frames` is enough.
  EXPECT_TRUE(effect_uses_temporal_frames(Value{{"temporal", {{"enabled", true}}}}));
  EXPECT_TRUE(effect_uses_temporal_frames(Value{{"temporal", {{"frames", true}}}}));
  // The nested members are as strict as the outer ones: `frames` set to 2 does not count as true.
  EXPECT_FALSE(effect_uses_temporal_frames(Value{{"temporal", {{"frames", 2}}}}));
  // Parameters that are not an object give false rather than an error, even when the array itself
  // holds the value true.
  EXPECT_FALSE(effect_uses_temporal_frames(Value::array({true})));
}

}  // namespace
}  // namespace quorvane::effects
