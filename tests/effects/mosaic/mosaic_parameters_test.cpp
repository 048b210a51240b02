/*
 * Checks that MosaicParameters reads from JSON objects and positional arrays with the expected
 * defaults and error texts, using shared helpers and the borrowed reader alone.
 */
#include "effects/mosaic/mosaic_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = MosaicParameters;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_mosaic_parameters;

TEST(MosaicParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed, R"({"blockSize":6.0,"blockSizeUnit":"%","depth":0.6,"bevel":0.5,)"
                R"("dispersion":0.3,"lightAngle":135.0,"grout":0.1,"tilePattern":"square"})");
}

// The record has 8 fields, so a ninth element is refused. Values are stored as given: an unknown
// tile pattern and angles of -45 or 720 are accepted here.
TEST(MosaicParameters, Table) {
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"blockSize": 12})", "", [](const R& r) { EXPECT_EQ(r.blockSize, 12.0f); }},
      {R"({"blockSize": null})", "invalid type: null, expected f32"},
      {R"({"tilePattern": null})", "invalid type: null, expected a string"},
      {R"({"tilePattern": "penrose"})", "",
       [](const R& r) { EXPECT_EQ(r.tilePattern, "penrose"); }},
      {R"({"lightAngle": -45})", "", [](const R& r) { EXPECT_EQ(r.lightAngle, -45.0f); }},
      {R"({"lightAngle": 720})", "", [](const R& r) { EXPECT_EQ(r.lightAngle, 720.0f); }},
      {R"([10, "px"])", "",
       [](const R& r) {
         // Compares whole records as text, which also shows that the six fields missing from the
         // array kept their defaults.
         R expected;
         expected.blockSize = 10.0f;
         expected.blockSizeUnit = "px";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"([10, "px", 0.6, 0.5, 0.3, 135, 0.1, "hex"])", "",
       [](const R& r) { EXPECT_EQ(r.tilePattern, "hex"); }},
      {R"([10, "px", 0.6, 0.5, 0.3, 135, 0.1, "hex", 0])",
       "invalid length 9, expected fewer elements in array"},
      {R"([10, 11])", "invalid type: integer `11`, expected a string"},
      {R"({"effectType": "mosaic", "grout": 0.1})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {"6", "invalid type: integer `6`, expected struct MosaicParameters"},
  };
  // The null pointer fills the place of a second reader, which this record is not tested with.
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
