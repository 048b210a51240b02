/*
 * Checks the halftone record's defaults, its object and array forms, and its error texts through
 * parse_halftone_parameters. Whole records are compared by their JSON text, so a change in any
 * written field shows. Names and sizes pass through unjudged; halftone_resident_params settles
 * them afterwards.
 */
#include "effects/halftone/halftone_parameters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = HalftoneParameters;

// Spelling out the reader type makes a change of the parser's signature fail to compile here.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_halftone_parameters;

TEST(HalftoneParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"pattern":"dot","angle":45.0,"dotSize":0.8,"dotSizeUnit":"%","threshold":0.5,)"
      R"("printColorMode":"mono","printInkColor":"#000000","printPaperColor":"#ffffff",)"
      R"("registrationMarks":false,"cyanAngle":15.0,"magentaAngle":75.0,"yellowAngle":0.0,)"
      R"("blackAngle":45.0,"cyanOffsetX":0.0,"cyanOffsetY":0.0,"magentaOffsetX":0.0,)"
      R"("magentaOffsetY":0.0,"yellowOffsetX":0.0,"yellowOffsetY":0.0,"blackOffsetX":0.0,)"
      R"("blackOffsetY":0.0,"dotGain":0.18,"printBlackGeneration":0.72,"printInkLimit":0.72,)"
      R"("printPlateCurve":0.46,"printTrapping":0.1,"printOverprint":0.72,)"
      R"("printPaperAbsorption":0.24,"printRegistrationDrift":0.16,"printSeed":0})");
}

TEST(HalftoneParameters, Table) {
  // Differs from the defaults in the first field, one in the middle and the last, so an array read
  // out of step is noticed. A case below captures it by reference, so it must outlive the run.
  R full;
  full.pattern = "ring";
  full.registrationMarks = true;
  full.printSeed = 5;
  // The record has 30 fields, so one extra element gives the length of 31 in the error. printSeed
  // is more lenient than the other numbers: it rounds 7.5 to 8, raises -3 to 0 and lowers
  // 5000000000 to 4294967295, the largest 32-bit value, but still refuses a string.
  std::vector<reader_forms::Case<R>> cases = {
      {R"(["line", 30])", "",
       [](const R& r) {
         R expected;
         expected.pattern = "line";
         expected.angle = 30.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 31, expected fewer elements in array"},
      {R"({"angle": "45"})", "invalid type: string \"45\", expected f32"},
      {R"({"angle": null})", "invalid type: null, expected f32"},
      {R"({"registrationMarks": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"printSeed": 7.5})", "", [](const R& r) { EXPECT_EQ(r.printSeed, 8u); }},
      {R"({"printSeed": -3})", "", [](const R& r) { EXPECT_EQ(r.printSeed, 0u); }},
      {R"({"printSeed": 5000000000})", "", [](const R& r) { EXPECT_EQ(r.printSeed, 4294967295u); }},
      {R"({"printSeed": "7"})", "expected numeric value"},
      {R"({"pattern": "zigzag", "printColorMode": "rgb", "dotSizeUnit": "em"})", "",
       [](const R& r) {
         // Unknown names are kept as text.
         EXPECT_EQ(r.pattern, "zigzag");
         EXPECT_EQ(r.printColorMode, "rgb");
         EXPECT_EQ(r.dotSizeUnit, "em");
       }},
      {R"({"printInkColor": 0})", "invalid type: integer `0`, expected a string"},
      {R"({"cyanOffsetX": -1000, "blackAngle": 1e40, "printInkLimit": 9})", "",
       [](const R& r) {
         EXPECT_EQ(r.cyanOffsetX, -1000.0f);
         // 1e40 is beyond f32 and is stored as infinity, not refused.
         EXPECT_TRUE(std::isinf(r.blackAngle));
         EXPECT_EQ(r.printInkLimit, 9.0f);
       }},
      {R"({"printSeed": 0, "effectType": "halftone", "threshold": 0.5, "pattern": "dot"})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {"[]", "", [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {"false", "invalid type: boolean `false`, expected struct HalftoneParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
