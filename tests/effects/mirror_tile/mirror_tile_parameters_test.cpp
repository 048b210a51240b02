/*
 * Runs a table of JSON inputs through the mirror tile parser, covering the object and array forms,
 * the defaults and the error texts. The mode string is stored without being checked, so a wrong
 * name only fails when the effect runs.
 */
#include "effects/mirror_tile/mirror_tile_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = MirrorTileParameters;

TEST(MirrorTileParameters, Table) {
  // Keys the record does not know, such as "segments", must leave this text unchanged. When
  // several keys are bad, mirrorMode is reported even if it is written last, because it sorts
  // before the offsets.
  auto is_default = [](const R& r) {
    EXPECT_EQ(qj::to_text(r), R"({"mirrorMode":"horizontal","offsetX":0.0,"offsetY":0.0})");
  };
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"segments": 6, "effectType": "mirror_tile"})", "", is_default},
      {R"(["quad", 0.25])", "",
       [](const R& r) {
         // Two elements fill the first two fields in order, and offsetY keeps its default.
         EXPECT_EQ(r.mirrorMode, "quad");
         EXPECT_EQ(r.offsetX, 0.25f);
         EXPECT_EQ(r.offsetY, 0.0f);
       }},
      {R"({"mirrorMode": "Horizontal", "offsetX": 1})", "",
       [](const R& r) {
         EXPECT_EQ(r.mirrorMode, "Horizontal");
         EXPECT_EQ(r.offsetX, 1.0f);
       }},
      {R"({"offsetY": "0.1"})", "invalid type: string \"0.1\", expected f32"},
      {R"({"offsetY": null})", "invalid type: null, expected f32"},
      {R"({"mirrorMode": 2})", "invalid type: integer `2`, expected a string"},
      {R"(["quad", 0, 0, 0])", "invalid length 4, expected fewer elements in array"},
      {R"({"offsetY": null, "offsetX": null, "mirrorMode": 2})",
       "invalid type: integer `2`, expected a string"},
      {"[]", "", is_default},
      {R"("quad")", "invalid type: string \"quad\", expected struct MirrorTileParameters"},
  };
  run<R>(cases, parse_mirror_tile_parameters, parse_mirror_tile_parameters);
}

}  // namespace
