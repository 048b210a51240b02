/*
 * Checks how reaction-diffusion settings are read from JSON, in object form and in positional
 * array form. Most tests build a table of inputs with an expected error or a check, and hand it to
 * the shared helpers together with the borrowed and the owned reader. Other tests call the seed
 * point readers, the key table and the residency query directly. The last one goes a step further
 * and looks at the GPU parameter blocks built from a record whose angles are infinite.
 */
#include "effects/reaction_diffusion/reaction_diffusion_parameters.h"

#include <gtest/gtest.h>

#include <limits>

#include "effects/reaction_diffusion/reaction_diffusion.h"
#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = ReactionDiffusionParameters;
using Cases = std::vector<reader_forms::Case<R>>;

// Overload set members need a pointer of one exact type.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_reaction_diffusion_parameters;
constexpr record_cases::OwnedReader<R> owned = &parse_reaction_diffusion_parameters;

TEST(ReactionDiffusionParameters, DefaultsOfEmptyObjectAndArray) {
  // The expected text also fixes the order of the fields, on which the array form and the key
  // numbers depend.
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"model":"gray_scott","preset":"spots","feedRate":0.055,"killRate":0.062,"diffusionU":1.0,)"
      R"("diffusionV":0.5,"fnA":0.7,"fnB":0.8,"fnEpsilon":0.08,"fnCurrent":0.0,"iterations":800,"dt":1.0,)"
      R"("boundary":"clamp","seedMode":"brightness","seedThreshold":0.5,"seedChannel":"red",)"
      R"("seedNoise":0.05,"seedSeed":0,"centerSeed":false,"centerSeedX":0.5,"centerSeedY":0.5,)"
      R"("centerSeedRadius":0.02,"seedPoints":[],"modulateMode":"none","modulationStrength":0.3,)"
      R"("modulationChannel":"luma","patternMapPresetA":"spots","patternMapPresetB":"labyrinth",)"
      R"("flowMode":"none","flowStrength":0.0,"flowAngle":0.0,"outputMap":"composite_v",)"
      R"("compositeColor":"#FF00F6","compositeOpacity":0.55,"outputContrast":1.0,"outputGamma":1.0,)"
      R"("invertOutput":false,"colormap":"viridis","stops":[],"invertColormap":false,)"
      R"("lightAngle":135.0,"lightElevation":45.0,"lightStrength":1.0,"reliefHeight":1.0,)"
      R"("reliefAmbient":0.32,"reliefSource":"v","useGpu":true,"simulationResolution":"medium"})");
  // The described fields and the separate count constant must change together when a field is
  // added or removed.
  EXPECT_EQ(describe(qj::tag<R>{}).info().fields.size(), reaction_diffusion_parameters_field_count);
}

TEST(ReactionDiffusionParameters, Table) {
  // The changed fields run from the first to the last and include both lists, so a value read into
  // the wrong position shows up in the text.
  R full;
  full.model = "fitzhugh_nagumo";
  full.iterations = 9;
  full.seedPoints = {{0.1f, 0.2f, 0.3f, -1.0f}};
  full.stops = {{0.0f, "#000000", 0.5f, "linear"}};
  full.useGpu = false;
  full.simulationResolution = "full";
  const std::string full_text = qj::to_text(full);

  Cases cases = {
      {R"(["fitzhugh_nagumo", "spiral", 0.03])", "",
       [](const R& r) {
         // An array may be shorter than the record: its three elements fill the first three
         // fields.
         EXPECT_EQ(r.model, "fitzhugh_nagumo");
         EXPECT_EQ(r.preset, "spiral");
         EXPECT_FLOAT_EQ(r.feedRate, 0.03f);
         // Comparing the text from "killRate" onwards with that of a default record checks the
         // remaining 45 fields in one go. This relies on killRate coming straight after feedRate.
         EXPECT_EQ(qj::to_text(r).substr(qj::to_text(r).find("\"killRate\"")),
                   qj::to_text(R{}).substr(qj::to_text(R{}).find("\"killRate\"")));
       }},
      // The whole array form is read, and gives the record the object form gives.
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {full_text, "", [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 49, expected fewer elements in array"},
      // A bad element among the record's own comes before the length.
      {R"([1])", "invalid type: integer `1`, expected a string"},
      // Lenient counts.
      {R"({"iterations": 12.5, "seedSeed": 2.5})", "",
       [](const R& r) {
         // Halves round up here: 2.5 gives 3, where rounding to the nearest even number would give
         // 2. The rows below show the ends of the range: -4 becomes 0 and 1e12 becomes 4294967295,
         // the largest 32-bit count.
         EXPECT_EQ(r.iterations, 13u);
         EXPECT_EQ(r.seedSeed, 3u);
       }},
      {R"({"iterations": -4})", "", [](const R& r) { EXPECT_EQ(r.iterations, 0u); }},
      {R"({"iterations": 1e12})", "", [](const R& r) { EXPECT_EQ(r.iterations, 4294967295u); }},
      {R"({"iterations": "800"})", "expected numeric value"},
      {R"({"iterations": null})", "expected numeric value"},
      {R"({"seedSeed": true})", "expected numeric value"},
      // Plain fields: wrong types and null.
      {R"({"dt": "1"})", "invalid type: string \"1\", expected f32"},
      {R"({"dt": null})", "invalid type: null, expected f32"},
      {R"({"model": null})", "invalid type: null, expected a string"},
      {R"({"useGpu": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"centerSeed": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"stops": null})", "invalid type: null, expected a sequence"},
      {R"({"seedPoints": {}})", "invalid type: map, expected a sequence"},
      {R"({"stops": [{"position": 0}]})", "missing field `color`"},
      {R"({"stops": [7]})", "invalid type: integer `7`, expected struct ColorStop"},
      // Keys are exact; other keys are skipped whatever their value.
      {R"({"Model": 5, "USEGPU": "x"})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      // Any text is stored; numbers are not limited.
      {R"({"model": "", "preset": "no such preset", "feedRate": -0.5, "outputGamma": 0})", "",
       [](const R& r) {
         EXPECT_EQ(r.model, "");
         EXPECT_EQ(r.preset, "no such preset");
         EXPECT_FLOAT_EQ(r.feedRate, -0.5f);
         EXPECT_FLOAT_EQ(r.outputGamma, 0.0f);
       }},
      {R"({"lightAngle": 1e300, "lightElevation": -1e300})", "",
       [](const R& r) {
         // 1e300 is far above the largest float, about 3.4e38, so it is stored as an infinity with
         // its sign kept and the read still succeeds. Code that uses the angles has to cope with
         // this.
         EXPECT_EQ(r.lightAngle, std::numeric_limits<float>::infinity());
         EXPECT_EQ(r.lightElevation, -std::numeric_limits<float>::infinity());
       }},
      // Several bad members: the first in sorted key order decides ("boundary" < "dt").
      {R"({"dt": "x", "boundary": 3})", "invalid type: integer `3`, expected a string"},
      // Not an object or array.
      {R"("abc")", "invalid type: string \"abc\", expected struct ReactionDiffusionParameters"},
      {"null", "invalid type: null, expected struct ReactionDiffusionParameters"},
      {"5", "invalid type: integer `5`, expected struct ReactionDiffusionParameters"},
      {"true", "invalid type: boolean `true`, expected struct ReactionDiffusionParameters"},
  };
  reader_forms::run(cases, borrowed, owned);
}

TEST(ReactionDiffusionParameters, SeedPointList) {
  Cases cases = {
      {R"({"seedPoints": []})", "", [](const R& r) { EXPECT_TRUE(r.seedPoints.empty()); }},
      {R"({"seedPoints": null})", "invalid type: null, expected a sequence"},
      {R"({"seedPoints": [[0.25, 0.75]]})", "",
       [](const R& r) {
         // Stops this check before the element access below if the list came back empty.
         ASSERT_EQ(r.seedPoints.size(), 1u);
         EXPECT_FLOAT_EQ(r.seedPoints[0].x, 0.25f);
         EXPECT_FLOAT_EQ(r.seedPoints[0].y, 0.75f);
         // The two given elements are x and y; radius and polarity are left at their defaults.
         EXPECT_FLOAT_EQ(r.seedPoints[0].radius, 0.02f);
         EXPECT_FLOAT_EQ(r.seedPoints[0].polarity, 1.0f);
       }},
      {R"({"seedPoints": [{"x": 1, "polarity": -1}]})", "",
       [](const R& r) {
         ASSERT_EQ(r.seedPoints.size(), 1u);
         EXPECT_FLOAT_EQ(r.seedPoints[0].x, 1.0f);
         EXPECT_FLOAT_EQ(r.seedPoints[0].y, 0.5f);
         EXPECT_FLOAT_EQ(r.seedPoints[0].radius, 0.02f);
         EXPECT_FLOAT_EQ(r.seedPoints[0].polarity, -1.0f);
       }},
      // Empty forms and skipped keys give all defaults; the points keep their order.
      {R"({"seedPoints": [[], {}, {"X": 3, "other": "y"}, [0.9]]})", "",
       [](const R& r) {
         ASSERT_EQ(r.seedPoints.size(), 4u);
         // Covers the empty array, the empty object and the object whose keys are all unknown ("X"
         // is not "x"). The fourth point differs, so finding 0.9 at index 3 shows the order was
         // kept.
         for (int i = 0; i < 3; ++i)
           EXPECT_EQ(qj::to_text(r.seedPoints[i]),
                     R"({"x":0.5,"y":0.5,"radius":0.02,"polarity":1.0})");
         EXPECT_FLOAT_EQ(r.seedPoints[3].x, 0.9f);
       }},
      {R"({"seedPoints": [[1, 2, 3, 4, 5]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"seedPoints": [{}, 7]})",
       "invalid type: integer `7`, expected struct ReactionSeedPoint"},
      {R"({"seedPoints": [null]})", "invalid type: null, expected struct ReactionSeedPoint"},
      {R"({"seedPoints": [{"x": "0.3"}]})", "invalid type: string \"0.3\", expected f32"},
      // Sorted key order: polarity, radius, x, y.
      {R"({"seedPoints": [{"y": "a", "x": "b", "radius": null, "polarity": true}]})",
       "invalid type: boolean `true`, expected f32"},
      {R"({"seedPoints": [{"y": "a", "x": "b", "radius": null}]})",
       "invalid type: null, expected f32"},
      {R"({"seedPoints": [[-2, 3, 0, 0], {"x": 18446744073709551615}]})", "",
       [](const R& r) {
         ASSERT_EQ(r.seedPoints.size(), 2u);
         // The reader stores a negative coordinate and a zero radius as given. Limits are applied
         // later, when reaction_diffusion_resident_params builds the GPU blocks.
         EXPECT_EQ(qj::to_text(r.seedPoints[0]),
                   R"({"x":-2.0,"y":3.0,"radius":0.0,"polarity":0.0})");
         // The input is the largest unsigned 64-bit integer, which a signed one cannot hold; it
         // must arrive as the nearest float.
         EXPECT_FLOAT_EQ(r.seedPoints[1].x, 1.8446744e19f);
       }},
      // The list in the array form sits at position 23.
      {R"(["gray_scott","spots",0,0,0,0,0,0,0,0,1,1,"clamp","brightness",0,"red",0,0,false,0,0,0,[[0.1]]])",
       "",
       [](const R& r) {
         ASSERT_EQ(r.seedPoints.size(), 1u);
         EXPECT_FLOAT_EQ(r.seedPoints[0].x, 0.1f);
         // The array ends with the list at position 23, so modulateMode, the 24th field, keeps its
         // default.
         EXPECT_EQ(r.modulateMode, "none");
       }},
  };
  reader_forms::run(cases, borrowed, owned);

  // The point and list readers are also called on bare values, so their errors are checked without
  // the record reader in between.
  auto one = parse_reaction_seed_point(*qj::parse("[0.3]"));
  ASSERT_TRUE(one) << one.error();
  EXPECT_FLOAT_EQ(one->x, 0.3f);
  EXPECT_EQ(parse_reaction_seed_point(*qj::parse("\"p\"")).error(),
            "invalid type: string \"p\", expected struct ReactionSeedPoint");
  EXPECT_EQ(parse_reaction_seed_point_list(*qj::parse("{}")).error(),
            "invalid type: map, expected a sequence");
  // An empty array counts as a point with all defaults and is not dropped, hence two points.
  EXPECT_EQ(parse_reaction_seed_point_list(*qj::parse("[[], [1]]"))->size(), 2u);
}

TEST(ReactionDiffusionParameters, KeyTableAndResidency) {
  // Key numbers start at 1 and equal the position in the array form, which leaves 0 free to mean
  // that the key is unknown.
  EXPECT_EQ(reaction_diffusion_parameters_field_for_key("model"), 1u);
  EXPECT_EQ(reaction_diffusion_parameters_field_for_key("seedPoints"), 23u);
  EXPECT_EQ(reaction_diffusion_parameters_field_for_key("stops"), 39u);
  EXPECT_EQ(reaction_diffusion_parameters_field_for_key("simulationResolution"), 48u);
  // Matching is exact: a different case, a trailing space or an empty key finds nothing, and
  // "effectType" is not a field of the record.
  for (const char* key : {"Model", "model ", "", "effectType", "seedpoints"})
    EXPECT_EQ(reaction_diffusion_parameters_field_for_key(key), 0u) << key;

  auto fields = parse_reaction_diffusion_parameters_fields(*qj::parse(R"({"dt": 2})"));
  ASSERT_TRUE(fields) << fields.error();
  EXPECT_FLOAT_EQ(fields->dt, 2.0f);
  // This reader takes the object form only. The full reader accepts the same empty array and
  // returns defaults.
  EXPECT_EQ(parse_reaction_diffusion_parameters_fields(*qj::parse("[]")).error(),
            "invalid type: sequence, expected struct ReactionDiffusionParameters");

  // useGpu is true by default, so leaving it out allows a resident run.
  EXPECT_TRUE(reaction_diffusion_can_run_resident(*qj::parse("{}")));
  EXPECT_TRUE(reaction_diffusion_can_run_resident(*qj::parse(R"({"useGpu": true})")));
  EXPECT_FALSE(reaction_diffusion_can_run_resident(*qj::parse(R"({"useGpu": false})")));
  // useGpu has to be found by position as well, as element 47 of the array form. The lambda is
  // called on the spot to build a record that differs from the defaults in this one field.
  EXPECT_FALSE(reaction_diffusion_can_run_resident(*qj::parse(reader_forms::array_form([] {
    R r;
    r.useGpu = false;
    return r;
  }()))));
  // A record that does not read stays resident.
  EXPECT_TRUE(reaction_diffusion_can_run_resident(*qj::parse(R"({"useGpu": false, "dt": "x"})")));
  // Null does not read as a record either, so the answer is true again. A true result therefore
  // does not show that the parameters are valid.
  EXPECT_TRUE(reaction_diffusion_can_run_resident(*qj::parse("null")));
}

TEST(ReactionDiffusionParameters, SharedRulesFieldByField) {
  reader_forms::sweep<R>(borrowed, owned);
  // Seed points are swept with the borrowed reader alone; the null takes the place of the owned
  // one.
  reader_forms::sweep<ReactionSeedPoint>(&parse_reaction_seed_point, nullptr);
}

// Angles of 1e39 degrees (read as infinities) have no direction: the flow and the relief
// light point as at 0 degrees instead of handing NaN to the programs.
TEST(ReactionDiffusionAngles, InfiniteAnglesActAsZero) {
  for (const float angle :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    R p;
    p.flowAngle = angle;
    p.lightAngle = angle;
    // No simulation runs here; only the parameter blocks are built, for a 16 by 8 grid.
    const auto g = reaction_diffusion_resident_params(p, 16, 8);
    // NaN is unequal to every number, so this comparison would also fail if NaN got through.
    EXPECT_EQ(g.step.flow_angle, 0.0f) << angle;
    // The default light angle is 135 degrees, so an infinite angle becomes 0 and does not fall
    // back to the default.
    EXPECT_EQ(g.output.light_angle, 0.0f) << angle;
  }
}

}  // namespace
