/*
 * Checks how JSON becomes a PaperRipParameters record, in object form and in array form, and which
 * error text each bad input gives. A table pairs an input with either an expected error or a check
 * on the parsed record, and the shared reader_forms helpers run it through the borrowed reader.
 * Whole records are compared through their JSON text, so a change in an unrelated field also fails
 * the test.
 */
#include "effects/paper_rip/paper_rip_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = PaperRipParameters;
using Rgba = std::array<uint8_t, 4>;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_paper_rip_parameters;

// The adjacent raw literals join into one text, so field order and number formatting count as much
// as the values. A new or moved field must be changed here too.
TEST(PaperRipParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"position":0.5,"angle":0.0,"jaggedness":1.8,"jaggednessUnit":"%","frequency":0.012,)"
      R"("microJitter":0.3,"microJitterUnit":"%","fiberWidth":0.8,"fiberWidthUnit":"%",)"
      R"("fiberDensity":0.85,"fiberFreq":0.35,"fiberColor":[248,245,235,255],)"
      R"("edgeDarkenStrength":0.25,"edgeDarkenWidth":0.3,"edgeDarkenWidthUnit":"%",)"
      R"("foldRelief":0.35,"foldLightAngle":135.0,"foldSpecular":0.18,"backingColor":[0,0,0,0],)"
      R"("keepSide":"above","seed":0})");
}

TEST(PaperRipParameters, Table) {
  // This record differs from the defaults in a text, a colour and the last field, so a shifted
  // position in the array form would show up. The table's lambdas refer to it, so it has to
  // outlive the run.
  R full;
  full.keepSide = "below";
  full.fiberColor = {9, 8, 7, 6};
  full.seed = 123;
  // An empty error text marks an input that must parse. Seeds accept any JSON number, rounding 7.5
  // to 8 and raising -5 to 0, while colour channels must be integers from 0 to 255. Keys are
  // case-sensitive and unknown ones are ignored.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"position": 0.3, "keepSide": "below"})", "",
       [](const R& r) {
         R expected;
         expected.position = 0.3f;
         expected.keepSide = "below";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"({"fiberColor": [10, 20, 30, 255]})", "",
       [](const R& r) {
         // The parentheses keep the commas inside the braces from splitting the macro's arguments.
         EXPECT_EQ(r.fiberColor, (Rgba{10, 20, 30, 255}));
       }},
      {R"({"backingColor": [1, 2, 3]})", "invalid length 3, expected an array of length 4"},
      {R"({"backingColor": [1, 2, 3, 4, 5]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"fiberColor": [256, 0, 0, 0]})", "invalid value: integer `256`, expected u8"},
      {R"({"fiberColor": [0, -1, 0, 0]})", "invalid value: integer `-1`, expected u8"},
      {R"({"fiberColor": [255.0, 0, 0, 0]})", "invalid type: floating point `255.0`, expected u8"},
      {R"({"fiberColor": "#f8f5eb"})",
       "invalid type: string \"#f8f5eb\", expected an array of length 4"},
      {R"({"seed": 7.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 8u); }},
      {R"({"seed": -5})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": "7"})", "expected numeric value"},
      {R"({"seed": null})", "expected numeric value"},
      {R"({"angle": 90})", "", [](const R& r) { EXPECT_EQ(r.angle, 90.0f); }},
      {R"({"keepSide": "Below"})", "", [](const R& r) { EXPECT_EQ(r.keepSide, "Below"); }},
      {R"({"jaggednessUnit": "px", "jaggedness": 4})", "",
       [](const R& r) {
         EXPECT_EQ(r.jaggedness, 4.0f);
         EXPECT_EQ(r.jaggednessUnit, "px");
       }},
      {R"({"FoldLightAngle": 1})", "", [](const R& r) { EXPECT_EQ(r.foldLightAngle, 135.0f); }},
      {"[0.25, 45]", "",
       [](const R& r) {
         // A short array fills fields from the front in declaration order and leaves the rest at
         // their defaults. In the next rows the fourth element is a unit, so 2 is refused, and the
         // twelfth is a colour, so 255 is refused. The record has 21 fields, hence the length of
         // 22 in the overlong case.
         R expected;
         expected.position = 0.25f;
         expected.angle = 45.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {"[0.25, 45, 1, 2]", "invalid type: integer `2`, expected a string"},
      {R"([0.5, 0, 1.8, "%", 0.012, 0.3, "%", 0.8, "%", 0.85, 0.35, 255])",
       "invalid type: integer `255`, expected an array of length 4"},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 22, expected fewer elements in array"},
      {R"({"effectType": "paper_rip", "position": 0.3})", "",
       [](const R& r) {
         // The effectType key belongs to the dispatcher and is ignored here.
         R expected;
         expected.position = 0.3f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"({"keepSide": null})", "invalid type: null, expected a string"},
      {R"("rip")", "invalid type: string \"rip\", expected struct PaperRipParameters"},
      {"true", "invalid type: boolean `true`, expected struct PaperRipParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
