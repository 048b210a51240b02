/*
 * Checks how the film grain record is read from JSON, either as an object by key or as an array by
 * position. A single reader goes through shared table helpers, which pair each input text with an
 * expected error or a check on the resulting record.
 */
#include "effects/film_grain/film_grain_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = FilmGrainParameters;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_film_grain_parameters;

TEST(FilmGrainParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed, R"({"intensity":0.15,"grainSize":0.1,"grainSizeUnit":"%","chromaticity":0.3,)"
                R"("seed":0,"monochrome":false,"weighting":"midtone"})");
}

TEST(FilmGrainParameters, Table) {
  // An empty second string means the text must parse, and the lambda then inspects the record;
  // otherwise the string is the expected error. Seeds are rounded and held to the 32-bit range:
  // 12.5 gives 13, -1 gives 0 and 10000000000 gives 4294967295, while true is refused.
  std::vector<reader_forms::Case<R>> cases = {
      {R"([0.5, 2, "px"])", "",
       [](const R& r) {
         R expected;
         expected.intensity = 0.5f;
         expected.grainSize = 2.0f;
         expected.grainSizeUnit = "px";
         // Comparing serialised text also covers the fields the three-element array left out,
         // which must keep their defaults.
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"([0.5, 2, "px", 0.1, 9, true, "shadow"])", "",
       [](const R& r) {
         EXPECT_EQ(r.seed, 9u);
         EXPECT_TRUE(r.monochrome);
         EXPECT_EQ(r.weighting, "shadow");
       }},
      {R"([0.5, 2, "px", 0.1, 9, true, "shadow", 0])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"intensity": null})", "invalid type: null, expected f32"},
      {R"({"intensity": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"seed": 12.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 13u); }},
      {R"({"seed": -1})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": 10000000000})", "", [](const R& r) { EXPECT_EQ(r.seed, 4294967295u); }},
      {R"({"seed": true})", "expected numeric value"},
      {R"({"monochrome": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"weighting": "sepia"})", "", [](const R& r) { EXPECT_EQ(r.weighting, "sepia"); }},
      {R"({"weighting": null})", "invalid type: null, expected a string"},
      {R"({"weighting": "midtone", "seed": 0, "x": null, "intensity": 0.15})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {"1.5", "invalid type: floating point `1.5`, expected struct FilmGrainParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
