/*
 * Checks how the Kuwahara parameters are read from JSON objects and arrays, with defaults,
 * rounding, type errors and the order in which errors are reported. Some array rows are generated
 * from a record, so they follow its fields, and one is then damaged on purpose to hold two errors
 * at once.
 */
#include "effects/kuwahara/anisotropic_kuwahara_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = AnisotropicKuwaharaParameters;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_anisotropic_kuwahara_parameters;

TEST(AnisotropicKuwaharaParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"kernelRadius":0.6,"kernelRadiusUnit":"%","sharpness":8.0,"tensorBlurSigma":0.2,)"
      R"("tensorBlurSigmaUnit":"%","eccentricity":1.0,"oilStrength":0.0,"strokeScale":6.0,)"
      R"("bristleContrast":0.6,"impastoDepth":0.3,"specularIntensity":0.22,"ambientLight":0.9,)"
      R"("iterations":1})");
}

TEST(AnisotropicKuwaharaParameters, Table) {
  // Differs from the defaults in three fields, so a reader that ignored its input could not pass
  // the round trip through the array form. The row that uses it captures it by reference, so it
  // must outlive the run at the end.
  R full;
  full.kernelRadiusUnit = "px";
  full.oilStrength = 0.5f;
  full.iterations = 3;
  qj::Value fourteen = *qj::parse(reader_forms::array_form_plus_one(full));
  // Puts a string at index 5, counted from zero, which is eccentricity, in an array that is also
  // one element too long. The table expects the type error, not the length error: elements are
  // read before surplus ones are refused.
  fourteen[5] = "e";
  const std::string fourteen_with_string_fifth = qj::to_text(fourteen);
  // iterations rounds and saturates: 2.5 gives 3, 2.4 gives 2, -3 gives 0 and 1e12 gives
  // 4294967295. A key with the wrong case, such as "KernelRadius", is ignored and leaves the
  // default of 0.6.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"sharpness": 4, "iterations": 2.5})", "",
       [](const R& r) {
         R expected;
         expected.sharpness = 4.0f;
         expected.iterations = 3;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"({"iterations": -3})", "", [](const R& r) { EXPECT_EQ(r.iterations, 0u); }},
      {R"({"iterations": 1e12})", "", [](const R& r) { EXPECT_EQ(r.iterations, 4294967295u); }},
      {R"({"iterations": 2.4})", "", [](const R& r) { EXPECT_EQ(r.iterations, 2u); }},
      {R"({"iterations": "2"})", "expected numeric value"},
      {R"({"kernelRadius": null})", "invalid type: null, expected f32"},
      {R"({"kernelRadiusUnit": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"KernelRadius": 9})", "", [](const R& r) { EXPECT_EQ(r.kernelRadius, 0.6f); }},
      {R"({"kernelRadius": 3, "kernelRadiusUnit": "px"})", "",
       [](const R& r) {
         EXPECT_EQ(r.kernelRadius, 3.0f);
         EXPECT_EQ(r.kernelRadiusUnit, "px");
       }},
      {R"([2.5, "px", 4])", "",
       [](const R& r) {
         // Three elements fill the first three fields; the text comparison confirms that the
         // others keep their defaults.
         R expected;
         expected.kernelRadius = 2.5f;
         expected.kernelRadiusUnit = "px";
         expected.sharpness = 4.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {"[2.5, 3]", "invalid type: integer `3`, expected a string"},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 14, expected fewer elements in array"},
      {fourteen_with_string_fifth, "invalid type: string \"e\", expected f32"},
      // "ambientLight" sorts before "sharpness".
      {R"({"sharpness": "s", "ambientLight": "a"})", "invalid type: string \"a\", expected f32"},
      {R"("kuwahara")",
       "invalid type: string \"kuwahara\", expected struct AnisotropicKuwaharaParameters"},
      {"true", "invalid type: boolean `true`, expected struct AnisotropicKuwaharaParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
