/*
 * Pins the JSON form of one parameter record: its complete default text, its object and array
 * forms, and its error texts. The record under test is aliased as `R`, and one typed pointer to
 * its reader serves both tests. Successful reads are mostly compared through their written text,
 * which covers the whole record at once.
 */
#include "effects/shatter3d/shatter3d_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = Shatter3dParameters;

// The declared type selects the reader that borrows a `const qj::Value&`, should the name be
// overloaded.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_shatter3d_parameters;

TEST(Shatter3dParameters, DefaultsOfEmptyObjectAndArray) {
  // The literals join into one text, so field names, their order and the number format (`8.0` for
  // floats, `0` for the seed) are all fixed here. Adding or moving a field means changing this
  // text.
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"progress":0.45,"originX":0.5,"originY":0.5,"shardSize":6.5,"shardSizeUnit":"%",)"
      R"("shardJitter":0.9,"spread":8.0,"spreadUnit":"%","gravity":5.0,"gravityUnit":"%",)"
      R"("spin":110.0,"tilt":0.65,"depth":0.55,"gap":0.25,"gapUnit":"%","bevel":0.45,)"
      R"("bevelUnit":"%","specular":0.55,"ambient":0.52,"crackStrength":0.55,"dispersion":0.22,)"
      R"("lightAngle":135.0,"seed":0})");
}

TEST(Shatter3dParameters, Table) {
  // The changed fields are the first, the fifteenth and the last of 23, so a shifted or truncated
  // array read shows up. One element more gives the length 24 in the error below.
  R full;
  full.progress = 1.0f;
  full.gapUnit = "px";
  full.seed = 9;
  // With 24 ones, the first four fit number fields and the fifth meets `shardSizeUnit`, so the
  // type error comes before the length error. Seeds round and saturate: 2.5 gives 3, -4 gives 0
  // and 5000000000 gives 4294967295.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"progress": 0.8, "effectType": "shatter_3d"})", "",
       [](const R& r) {
         // The unknown key `effectType` must be ignored, leaving `progress` as the only change.
         R expected;
         expected.progress = 0.8f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"([0.1, 0.2, 0.3, 4, "px"])", "",
       [](const R& r) {
         R expected;
         expected.progress = 0.1f;
         expected.originX = 0.2f;
         expected.originY = 0.3f;
         expected.shardSize = 4.0f;
         expected.shardSizeUnit = "px";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"([0.1, 0.2, 0.3, "4"])", "invalid type: string \"4\", expected f32"},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 24, expected fewer elements in array"},
      {reader_forms::array_of(24, "1"), "invalid type: integer `1`, expected a string"},
      {R"({"progress": null})", "invalid type: null, expected f32"},
      {R"({"seed": 2.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 3u); }},
      {R"({"seed": -4})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": 5000000000})", "", [](const R& r) { EXPECT_EQ(r.seed, 4294967295u); }},
      {R"({"seed": "12"})", "expected numeric value"},
      {R"({"seed": null})", "expected numeric value"},
      {R"({"spin": -720, "progress": 3, "shardSizeUnit": "percent"})", "",
       [](const R& r) {
         // Reading applies no limits: a progress of 3 and an unfamiliar unit name are stored as
         // given.
         EXPECT_EQ(r.spin, -720.0f);
         EXPECT_EQ(r.progress, 3.0f);
         EXPECT_EQ(r.shardSizeUnit, "percent");
       }},
      {R"({"gapUnit": 0})", "invalid type: integer `0`, expected a string"},
      {R"("shatter")", "invalid type: string \"shatter\", expected struct Shatter3dParameters"},
      {"false", "invalid type: boolean `false`, expected struct Shatter3dParameters"},
  };
  // One check holds `full` by reference, so the table has to run while `full` is still in scope.
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
