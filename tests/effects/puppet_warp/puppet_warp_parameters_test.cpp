/*
 * Feeds JSON texts to the puppet warp reader and checks either the error text or the record that
 * comes back. A table row holds the input, the expected error (empty when the read succeeds) and,
 * for a success, a check on the record. Records and pins are largely compared by writing them back
 * as text, which covers all their fields at once. The end of the test calls the pin list reader
 * directly, without a record around the list.
 */
#include "effects/puppet_warp/puppet_warp_parameters.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = PuppetWarpParameters;

// Compared as text, so key order and number form count: a float must be written 0.0, not 0.
const std::string kDefaultPin =
    R"({"id":"","restX":0.5,"restY":0.5,"x":0.5,"y":0.5,"rotationDeg":0.0,)"
    R"("rotationMode":"manual","depth":0.0,"fixed":false})";

TEST(PuppetWarpParameters, Table) {
  const std::string defaults =
      R"({"pins":[],"bilinear":true,"meshMode":"normal","meshDensity":"normal",)"
      R"("meshExpansion":2.0,"showMesh":true,"boundary":"clamp","stiffness":1.0})";
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  std::string forty = "[";
  for (int i = 0; i < 40; ++i) forty += i ? ",{}" : "{}";
  forty += "]";
  // A pin has nine fields and the record eight, so arrays of ten and nine elements are one too
  // long. Where two members are bad, "bilinear" is reported before "stiffness" although it is
  // written second.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"effectType": "puppet_warp", "Pins": 5})", "", is_default},
      {R"({"pins": [{}]})", "",
       [](const R& r) {
         ASSERT_EQ(r.pins.size(), 1u);
         EXPECT_EQ(qj::to_text(r.pins[0]), kDefaultPin);
       }},
      {R"({"pins": [{"id": "a", "restX": 0.2, "restY": 0.3, "x": 0.4, "y": 0.6}]})", "",
       [](const R& r) {
         EXPECT_EQ(r.pins[0].id, "a");
         EXPECT_EQ(r.pins[0].y, 0.6f);
         EXPECT_EQ(r.pins[0].rotationMode, "manual");
         EXPECT_FALSE(r.pins[0].fixed);
       }},
      {R"({"pins": [["p1", 0.3, 0.9]]})", "",
       [](const R& r) {
         EXPECT_EQ(r.pins[0].id, "p1");
         EXPECT_EQ(r.pins[0].restX, 0.3f);
         EXPECT_EQ(r.pins[0].restY, 0.9f);
         // x stays at its own default of 0.5 and does not follow restX, which is 0.3 here.
         EXPECT_EQ(r.pins[0].x, 0.5f);
       }},
      {R"({"pins": [["p", 0, 0, 0, 0, 0, "manual", 0, false, 1]]})",
       "invalid length 10, expected fewer elements in array"},
      {R"([[], true, "normal", "normal", 2, true, "clamp", 1, 1])",
       "invalid length 9, expected fewer elements in array"},
      {R"({"pins": null})", "invalid type: null, expected a sequence"},
      {R"({"pins": {}})", "invalid type: map, expected a sequence"},
      {R"({"pins": ["p"]})", "invalid type: string \"p\", expected struct PuppetPin"},
      {R"({"meshDensity": 2})", "invalid type: integer `2`, expected a string"},
      {R"({"showMesh": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"pins": [{"fixed": 1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"stiffness": "a", "bilinear": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"pins": [{"rotationDeg": "45"}]})", "invalid type: string \"45\", expected f32"},
      {R"({"pins": [{"rotationDeg": 45, "x": 1.5}], "meshExpansion": 500})", "",
       [](const R& r) {
         EXPECT_EQ(r.pins[0].rotationDeg, 45.0f);
         EXPECT_EQ(r.pins[0].x, 1.5f);
         EXPECT_EQ(r.meshExpansion, 500.0f);
       }},
      {R"({"pins": )" + forty + "}", "", [](const R& r) { EXPECT_EQ(r.pins.size(), 40u); }},
      {"null", "invalid type: null, expected struct PuppetWarpParameters"},
  };
  run<R>(cases, parse_puppet_warp_parameters);

  // One pin in object form and one in array form, to show that a list may mix them.
  auto pins = parse_puppet_pins(*qj::parse(R"([{}, ["q"]])"));
  ASSERT_TRUE(pins) << pins.error();
  ASSERT_EQ(pins->size(), 2u);
  EXPECT_EQ(qj::to_text((*pins)[0]), kDefaultPin);
  EXPECT_EQ((*pins)[1].id, "q");
  EXPECT_EQ(parse_puppet_pins(*qj::parse("{}")).error(), "invalid type: map, expected a sequence");
}

}  // namespace
