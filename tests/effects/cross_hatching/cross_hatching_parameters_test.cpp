/*
 * Pins how a cross-hatching record is read from JSON: defaults, object and array forms, number
 * conversion and the wording of rejections. Each table row pairs a JSON text with either the
 * expected error or a check on the record that was read, and reader_forms::run puts the rows
 * through the reader named `borrowed`. Whole records are compared as their JSON text.
 */
#include "effects/cross_hatching/cross_hatching_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = CrossHatchingParameters;
using Angles = std::array<float, 4>;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_cross_hatching_parameters;

TEST(CrossHatchingParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"style":"classic","layerCount":3,"lineSpacing":0.4,"lineSpacingUnit":"%",)"
      R"("lineThickness":0.15,"lineThicknessUnit":"%","threshold":0.5,"hatchInkDensity":0.92,)"
      R"("hatchOverprint":0.35,"hatchLineRoughness":0.12,"hatchEdgeBoost":0.18,)"
      R"("background":"whitePaper","customAngles":[45.0,135.0,90.0,0.0],"printColorMode":"mono",)"
      R"("printInkColor":"#000000","printPaperColor":"#ffffff"})");
}

TEST(CrossHatchingParameters, Table) {
  R full;
  full.style = "custom";
  // The angles all differ, so a swapped position would show. -30 and 400 must come back as they
  // are: reading does not wrap angles into one turn.
  full.customAngles = {10.0f, 20.5f, -30.0f, 400.0f};
  full.layerCount = 4;
  // The record has 16 fields, with customAngles counting as one, so one extra element gives the
  // length 17 in the error. layerCount is converted to an unsigned integer: 2.5 rounds to 3, -1
  // becomes 0 and 1e12 stops at 4294967295.
  std::vector<reader_forms::Case<R>> cases = {
      {R"(["diagonal", 2])", "",
       [](const R& r) {
         // Array elements fill the fields by position, style first and then layerCount; fields
         // past the end of a short array keep their defaults.
         R expected;
         expected.style = "diagonal";
         expected.layerCount = 2;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 17, expected fewer elements in array"},
      {R"({"layerCount": 2.5})", "", [](const R& r) { EXPECT_EQ(r.layerCount, 3u); }},
      {R"({"layerCount": -1})", "", [](const R& r) { EXPECT_EQ(r.layerCount, 0u); }},
      {R"({"layerCount": 1e12})", "", [](const R& r) { EXPECT_EQ(r.layerCount, 4294967295u); }},
      {R"({"layerCount": "3"})", "expected numeric value"},
      {R"({"threshold": null})", "invalid type: null, expected f32"},
      {R"({"threshold": 7, "hatchInkDensity": -1})", "",
       [](const R& r) {
         // Reading does not clamp. Limits are applied later by resolve_cross_hatching_params,
         // which turns an ink density of 2.0 into 1.25.
         EXPECT_EQ(r.threshold, 7.0f);
         EXPECT_EQ(r.hatchInkDensity, -1.0f);
       }},
      {R"({"customAngles": [30, 60]})", "invalid length 2, expected an array of length 4"},
      {R"({"customAngles": [0, 0, 0, 0, 0]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"customAngles": [30, "x", 60]})", "invalid type: string \"x\", expected f32"},
      {R"({"customAngles": 45})", "invalid type: integer `45`, expected an array of length 4"},
      {R"({"customAngles": [1, 2.5, -3, 4], "style": "classic"})", "",
       [](const R& r) {
         EXPECT_EQ(r.customAngles, (Angles{1.0f, 2.5f, -3.0f, 4.0f}));
       }},
      {R"({"style": "Classic"})", "", [](const R& r) { EXPECT_EQ(r.style, "Classic"); }},
      {R"({"effectType": "cross_hatching", "layerCount": 2})", "",
       [](const R& r) {
         R expected;
         expected.layerCount = 2;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"({"printInkColor": null})", "invalid type: null, expected a string"},
      {R"({"lineSpacingUnit": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"LayerCount": "x", "junk": {"a": null}})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {"null", "invalid type: null, expected struct CrossHatchingParameters"},
  };
  // Keys match by exact case and unknown ones are skipped with their values, so "LayerCount": "x"
  // is no type error and leaves the defaults.
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
