/*
 * Checks how JSON text becomes a pixelate record, with a table that pairs each input with an
 * expected error, or with an empty error and a check of the parsed fields.
 */
#include "effects/pixelate/pixelate_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = PixelateParameters;

TEST(PixelateParameters, Table) {
  // Comparing serialised text fixes the order of the fields and the number format as well as the
  // values.
  const std::string defaults =
      R"({"blockWidth":1.6,"blockWidthUnit":"%","blockHeight":1.6,"blockHeightUnit":"%",)"
      R"("lockAspect":false,"pixelAspect":1.0,"sample":"mean","offsetX":0.0,"offsetY":0.0})";
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  // When two fields are bad, the error names "b" from blockWidth although offsetX comes first in
  // the text.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"BlockWidth": "x"})", "", is_default},
      {R"([8, "px"])", "",
       [](const R& r) {
         EXPECT_EQ(r.blockWidth, 8.0f);
         EXPECT_EQ(r.blockWidthUnit, "px");
         // An array fills the fields in order, and those it does not reach keep their defaults.
         EXPECT_EQ(r.blockHeight, 1.6f);
       }},
      {R"([8, "px", 2, "%", 1])", "invalid type: integer `1`, expected a boolean"},
      {R"([1, "%", 1, "%", false, 1, "mean", 0, 0, 0])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"lockAspect": null})", "invalid type: null, expected a boolean"},
      {R"({"pixelAspect": 0, "blockWidth": -5, "sample": "mode"})", "",
       [](const R& r) {
         // Parsing keeps zero, negative and unfamiliar values as given, without clamping.
         EXPECT_EQ(r.pixelAspect, 0.0f);
         EXPECT_EQ(r.blockWidth, -5.0f);
         EXPECT_EQ(r.sample, "mode");
       }},
      {R"({"offsetX": 3})", "", [](const R& r) { EXPECT_EQ(r.offsetX, 3.0f); }},
      {R"({"offsetX": "a", "blockWidth": "b"})", "invalid type: string \"b\", expected f32"},
      {R"({"sample": []})", "invalid type: sequence, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected struct PixelateParameters"},
  };
  run<R>(cases, parse_pixelate_parameters);
}

}  // namespace
