/*
 * Covers the way 3D augment settings travel from JSON to the decision where they can run. The
 * reader fills 29 fields from an object or a positional array, and a lookup maps each key to its
 * field's index. The effective height source is then worked out from the chosen and the resolved
 * value, and the resident check refuses edges. Reader errors are pinned word for word, since users
 * see them behind the effect's own prefix.
 */
#include "effects/augment3d/three_d_augment_parameters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/dispatch/parameter_errors.h"
#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = ThreeDAugmentParameters;

// The declared type picks which form of the reader is meant; the table below goes through both, so
// they have to agree on values and errors.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_three_d_augment_parameters;
constexpr record_cases::OwnedReader<R> owned = &parse_three_d_augment_parameters;

TEST(ThreeDAugmentParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"mode":"auto","heightSource":"auto","depth":0.1,"smoothness":0.35,"contrast":0.5,)"
      R"("invert":false,"lightAngle":-35.0,"lightElevation":38.0,"lightIntensity":1.0,)"
      R"("lightColor":"#ffffff","ambient":0.38,"ambientColor":"#ffffff","background":"input",)"
      R"("backgroundColor":"#000000","specular":0.38,"roughness":0.56,"tiltX":0.0,"tiltY":0.0,)"
      R"("panX":0.0,"panY":0.0,"panZ":0.0,"roll":0.0,"distance":1.2071068,"fov":45.0,)"
      R"("autoProfile":null,"autoSourceEffectId":null,"autoSourceLabel":null,"resolvedMode":null,)"
      R"("resolvedHeightSource":null})");
  // The sum is worked out in double and rounded to float once, giving 1.2071068. The comparison is
  // exact, so a default typed with fewer digits would fail.
  EXPECT_EQ(R{}.distance, static_cast<float>((1.0 + std::sqrt(2.0)) / 2.0));
}

TEST(ThreeDAugmentParameters, Table) {
  R full;
  full.mode = "glass";
  full.invert = true;
  full.fov = 60.0f;
  // The five optional texts are all set, so the array form carries a string in each of the last
  // five places and shows that these are read by position too.
  full.autoProfile = "organic";
  full.autoSourceEffectId = "fx-1";
  full.autoSourceLabel = "Reaction";
  full.resolvedMode = "relief";
  full.resolvedHeightSource = "edges";
  const std::string full_text = qj::to_text(full);
  // Thirty elements whose fourth (`smoothness`) is a string: that element fails first.
  qj::Value thirty = *qj::parse(reader_forms::array_form_plus_one(full));
  thirty[3] = "s";
  // This array is both too long and wrongly typed. The type error wins, because surplus elements
  // are noticed only after the fields before them have been read.
  const std::string thirty_with_string_fourth = qj::to_text(thirty);

  std::vector<reader_forms::Case<R>> cases = {
      {R"(["glass", "red", 0.2])", "",
       [](const R& r) {
         // Three elements reach the first three fields; a short array is no error, and the other
         // 26 fields keep their defaults.
         R expected;
         expected.mode = "glass";
         expected.heightSource = "red";
         expected.depth = 0.2f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 30, expected fewer elements in array"},
      {thirty_with_string_fourth, "invalid type: string \"s\", expected f32"},
      {R"({"autoProfile": null})", "", [](const R& r) { EXPECT_FALSE(r.autoProfile); }},
      {R"({"autoProfile": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"resolvedHeightSource": false})", "invalid type: boolean `false`, expected a string"},
      {R"({"mode": null})", "invalid type: null, expected a string"},
      {R"({"invert": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"invert": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"depth": "0.2"})", "invalid type: string \"0.2\", expected f32"},
      {R"({"lightAngle": 400, "roughness": -1, "fov": 0, "panX": 1e39, "panY": -1e39})", "",
       [](const R& r) {
         // Out-of-range angles and sizes are stored unchanged. 1e39 is beyond the largest float,
         // about 3.4e38, so it turns into infinity with its sign kept instead of failing the read.
         EXPECT_EQ(r.lightAngle, 400.0f);
         EXPECT_EQ(r.roughness, -1.0f);
         EXPECT_EQ(r.fov, 0.0f);
         EXPECT_TRUE(std::isinf(r.panX) && r.panX > 0);
         EXPECT_TRUE(std::isinf(r.panY) && r.panY < 0);
       }},
      {R"({"mode": "chrome", "heightSource": "depth", "lightColor": "sunset"})", "",
       [](const R& r) {
         // Modes, sources and colours are plain text to the reader; unknown words such as "chrome"
         // or "sunset" are accepted here.
         EXPECT_EQ(r.mode, "chrome");
         EXPECT_EQ(r.heightSource, "depth");
         EXPECT_EQ(r.lightColor, "sunset");
       }},
      {R"({"Mode": 1, "DEPTH": null, "brightnessContrast": {}, "curves": []})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      // "depth" sorts before "mode".
      {R"({"mode": 5, "depth": "x"})", "invalid type: string \"x\", expected f32"},
      {R"({"fov": 45, "mode": "auto", "extra": 1, "depth": 0.1})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {"null", "invalid type: null, expected struct ThreeDAugmentParameters"},
      {R"("relief")", "invalid type: string \"relief\", expected struct ThreeDAugmentParameters"},
  };
  reader_forms::run(cases, borrowed, owned);
}

TEST(ThreeDAugmentParameters, KeyMap) {
  // The order matters: a key's place in this list is the index the lookup must return, and it is
  // the same order as in the default text.
  const char* keys[] = {"mode",
                        "heightSource",
                        "depth",
                        "smoothness",
                        "contrast",
                        "invert",
                        "lightAngle",
                        "lightElevation",
                        "lightIntensity",
                        "lightColor",
                        "ambient",
                        "ambientColor",
                        "background",
                        "backgroundColor",
                        "specular",
                        "roughness",
                        "tiltX",
                        "tiltY",
                        "panX",
                        "panY",
                        "panZ",
                        "roll",
                        "distance",
                        "fov",
                        "autoProfile",
                        "autoSourceEffectId",
                        "autoSourceLabel",
                        "resolvedMode",
                        "resolvedHeightSource"};
  // A new field stops the build here until its key joins the list.
  static_assert(std::size(keys) == three_d_augment_field_count);
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(three_d_augment_parameters_field_for_key(keys[i]), i) << keys[i];
  }
  // A key without a field answers 29, the field count, which is one past the last valid index. The
  // samples are near misses: a wrong capital, stray blanks, a key cut short or extended, and
  // "panW", which has the length of a real key.
  for (const char* other : {"", "Mode", "mode ", " mode", "fovx", "fo", "effectType", "panW"}) {
    EXPECT_EQ(three_d_augment_parameters_field_for_key(other), 29u) << other;
  }
}

// An explicit source outranks the resolved one, so "luminance" stays resident even when "edges"
// was resolved. The resolved value counts only while the source is "auto". The comparison is
// exact, so "Edges" is not taken for edges.
TEST(ThreeDAugmentParameters, ResidencyCheckReadsSilently) {
  struct {
    const char* json;
    bool resident;
  } cases[] = {
      {"{}", true},
      {R"({"heightSource": "edges"})", false},
      {R"({"heightSource": "auto", "resolvedHeightSource": "edges"})", false},
      {R"({"resolvedHeightSource": "luminance"})", true},
      {R"({"heightSource": "luminance", "resolvedHeightSource": "edges"})", true},
      {R"({"heightSource": "Edges"})", true},
      {R"({"depth": "x"})", false},  // a failed read: not resident, no message
      {"null", false},
  };
  for (const auto& c : cases) {
    auto v = qj::parse(c.json);
    ASSERT_TRUE(v);
    // The copy shows whether the check moved strings out of the caller's value or changed it while
    // reading.
    const qj::Value before = *v;
    EXPECT_EQ(three_d_augment_can_run_resident(*v), c.resident) << c.json;
    EXPECT_EQ(*v, before) << "the check reads its own copy";
  }
  R p;
  // "auto" with nothing resolved falls back to "luminance".
  EXPECT_EQ(effective_height_source(p), "luminance");
  p.resolvedHeightSource = "alpha";
  EXPECT_EQ(effective_height_source(p), "alpha");
  p.heightSource = "red";
  EXPECT_EQ(effective_height_source(p), "red");
  // The edge test of the resident path: "auto" resolved to "edges" counts as edges.
  p.heightSource = "auto";
  p.resolvedHeightSource = "edges";
  EXPECT_FALSE(three_d_augment_height_is_not_edges(p));
  // Without a resolved value "auto" means luminance again, so the answer flips back to true.
  p.resolvedHeightSource.reset();
  EXPECT_TRUE(three_d_augment_height_is_not_edges(p));
  p.heightSource = "edges";
  EXPECT_FALSE(three_d_augment_height_is_not_edges(p));
}

// A failed read reaches the user behind the effect's own line.
TEST(ThreeDAugmentParameters, DispatchLine) {
  struct {
    const char* json;
    const char* line;
  } cases[] = {
      {R"({"invert": 1})",
       "Invalid 3D augment parameters: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    // The parsed JSON is a temporary that is gone after this statement, so the error text has to
    // stand on its own when it is used below.
    auto r = parse_three_d_augment_parameters(*qj::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(parameter_error(ParameterError::three_d_augment, r.error()), c.line);
  }
}

}  // namespace
