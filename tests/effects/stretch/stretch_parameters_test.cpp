/*
 * Checks the JSON readers of the two stretch records, along with the small point and twist-stop
 * readers nested in the pixel one. Each table feeds objects, positional arrays and wrong types to
 * a parser and expects either an error text or a record that passes its lambda. Parsing checks
 * types but not ranges or names; limits are applied later, when the record is resolved for a
 * frame. The final loop repeats the duplicate-key rule through qj::from_text.
 */
#include <gtest/gtest.h>

#include <string>

#include "effects/shared/record_cases.h"
#include "effects/stretch/directional_stretch_parameters.h"
#include "effects/stretch/pixel_stretch_parameters.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

TEST(PixelStretchParameters, Table) {
  using R = PixelStretchParameters;
  // The serialised defaults also fix the field order, which is the order positional arrays are
  // read in.
  const std::string defaults =
      R"({"corners":[{"x":0.35,"y":0.25},{"x":0.65,"y":0.25},{"x":0.65,"y":0.75},)"
      R"({"x":0.35,"y":0.75}],"edgeHandles":null,"baseEdge":2,"extent":1.0,"sampleOffset":0.0,)"
      R"("sampleOffsetUnit":"%","feather":0.0,"featherUnit":"%","startFeather":null,)"
      R"("endFeather":null,"startFeatherUnit":null,"endFeatherUnit":null,"band":0.0,)"
      R"("bandUnit":"%","bandTaps":1,"bilinear":true,"twistStops":[],"twistInterp":"linear"})";
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  // Holds a value for all 18 fields but no closing bracket, so that a case can close it as it is
  // or add a 19th element first.
  std::string eighteen =
      R"([[], null, 2, 1, 0, "%", 0, "%", null, null, null, null, 0, "%", 1, true, [], "linear")";
  // Null is accepted by optional fields and refused by plain ones: "[[], null]" is valid because
  // edgeHandles may be absent, while a third null lands on baseEdge and fails. In objects, bad
  // fields are reported in key order, so bilinear is named before extent even though extent comes
  // first in the text.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"Corners": [], "baseedge": "x"})", "", is_default},
      {R"({"corners": []})", "", [](const R& r) { EXPECT_TRUE(r.corners.empty()); }},
      {R"({"corners": [{"x": 0.1}, [0.2], [], {"y": 0.7, "z": 1}]})", "",
       [](const R& r) {
         // A point may lack either coordinate, which then reads as 0, so an empty array is the
         // origin. An extra key such as "z" is ignored, whereas a third array element is an error.
         EXPECT_EQ(r.corners,
                   (std::vector<Point2>{{0.1f, 0.0f}, {0.2f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.7f}}));
       }},
      {R"({"corners": [[1, 2, 3]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"corners": [0.5]})", "invalid type: floating point `0.5`, expected struct Point2"},
      {R"({"corners": null})", "invalid type: null, expected a sequence"},
      {R"({"edgeHandles": null, "startFeather": null, "startFeatherUnit": null})", "", is_default},
      {R"({"edgeHandles": [[0, 1]], "startFeather": 0, "endFeatherUnit": "px"})", "",
       [](const R& r) {
         // Asserted first, because the next line dereferences the optional.
         ASSERT_TRUE(r.edgeHandles);
         EXPECT_EQ(*r.edgeHandles, (std::vector<Point2>{{0.0f, 1.0f}}));
         EXPECT_EQ(r.startFeather, 0.0f);  // 0 is a value, not none
         EXPECT_EQ(r.endFeatherUnit, "px");
       }},
      {R"({"edgeHandles": {}})", "invalid type: map, expected a sequence"},
      {R"({"baseEdge": 2.5, "bandTaps": 1e12})", "",
       [](const R& r) {
         // Integer fields accept any JSON number, rounded and then held to the 32-bit range: 2.5
         // gives 3. The parser does not wrap edge numbers to the four sides; resolve_pixel_stretch
         // does that.
         EXPECT_EQ(r.baseEdge, 3u);
         EXPECT_EQ(r.bandTaps, 4294967295u);
       }},
      {R"({"baseEdge": -4})", "", [](const R& r) { EXPECT_EQ(r.baseEdge, 0u); }},
      {R"({"baseEdge": "2"})", "expected numeric value"},
      {R"({"baseEdge": null})", "expected numeric value"},
      {R"({"extent": "1"})", "invalid type: string \"1\", expected f32"},
      {R"({"bilinear": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"featherUnit": null})", "invalid type: null, expected a string"},
      {R"({"twistStops": [{"v": 0.8, "angleDeg": 90}, [0.2, -45]]})", "",
       [](const R& r) {
         // Stops keep the order of the document, 0.8 before 0.2. Sorting them is left to
         // resolve_pixel_stretch.
         EXPECT_EQ(r.twistStops, (std::vector<TwistStop>{{0.8f, 90.0f}, {0.2f, -45.0f}}));
       }},
      {R"({"twistStops": ["a"]})", "invalid type: string \"a\", expected struct TwistStop"},
      {R"({"twistStops": [[1, 2, 3]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"twistInterp": "SMOOTH", "sampleOffsetUnit": "inch"})", "",
       [](const R& r) {
         // Spelling is preserved and unknown units are stored, so code that uses the record has to
         // interpret both.
         EXPECT_EQ(r.twistInterp, "SMOOTH");
         EXPECT_EQ(r.sampleOffsetUnit, "inch");
       }},
      {eighteen + "]", "", [](const R& r) { EXPECT_TRUE(r.corners.empty()); }},
      {eighteen + ", 1]", "invalid length 19, expected fewer elements in array"},
      {"[[], null]", "", [](const R& r) { EXPECT_FALSE(r.edgeHandles); }},
      {"[[], null, null]", "expected numeric value"},
      {R"({"extent": "x", "bilinear": 1})", "invalid type: integer `1`, expected a boolean"},
      {"3", "invalid type: integer `3`, expected struct PixelStretchParameters"},
  };
  run<R>(cases, parse_pixel_stretch_parameters);

  // Points and stops follow the records' rule: absent members take defaults, but null in place of
  // the whole value is an error.
  EXPECT_EQ(parse_point2(*qj::parse("{}")), (Point2{0.0f, 0.0f}));
  EXPECT_EQ(parse_point2(*qj::parse("null")).error(), "invalid type: null, expected struct Point2");
  EXPECT_EQ(parse_twist_stop(*qj::parse("[1]")), (TwistStop{1.0f, 0.0f}));
}

TEST(DirectionalStretchParameters, Table) {
  using R = DirectionalStretchParameters;
  // The ten fields here are the limit for the array form, which is why 11 elements are refused
  // below.
  const std::string defaults =
      R"({"stretchAngle":0.0,"stretchDistance":14.0,"stretchDistanceUnit":"%",)"
      R"("stretchSamples":36,"stretchDecay":0.9,"stretchThreshold":0.0,"stretchMode":"forward",)"
      R"("stretchChromatic":0.0,"centerX":0.5,"centerY":0.5})";
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  // "lumaGate" is a second key for stretchThreshold. Either one alone sets the field, and giving
  // both is a duplicate error under the name stretchThreshold, even when their values differ. The
  // alias is case-sensitive too, so "lumagate" is ignored.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"StretchAngle": 3, "lumagate": 0.5})", "", is_default},
      {R"({"lumaGate": 0.4})", "", [](const R& r) { EXPECT_EQ(r.stretchThreshold, 0.4f); }},
      {R"({"lumaGate": 0.4, "stretchThreshold": 0.5})", "duplicate field `stretchThreshold`"},
      {R"({"lumaGate": "x"})", "invalid type: string \"x\", expected f32"},
      {R"({"effectType": "directional_stretch", "stretchThreshold": 0.5, "stretchAngle": -90,
          "stretchDecay": 0.92, "stretchSamples": 48})",
       "",
       [](const R& r) {
         // The extra "effectType" key is skipped, so an object carrying its own type tag can be
         // parsed directly.
         EXPECT_EQ(r.stretchThreshold, 0.5f);
         EXPECT_EQ(r.stretchAngle, -90.0f);
         EXPECT_EQ(r.stretchDecay, 0.92f);
         EXPECT_EQ(r.stretchSamples, 48u);
         EXPECT_EQ(r.stretchDistance, 14.0f);
       }},
      {R"({"stretchSamples": 47.5})", "", [](const R& r) { EXPECT_EQ(r.stretchSamples, 48u); }},
      {R"({"stretchSamples": -3})", "", [](const R& r) { EXPECT_EQ(r.stretchSamples, 0u); }},
      {R"({"stretchSamples": 1e10})", "",
       [](const R& r) { EXPECT_EQ(r.stretchSamples, 4294967295u); }},
      {R"({"stretchSamples": "48"})", "expected numeric value"},
      {R"({"stretchSamples": null})", "expected numeric value"},
      {R"({"stretchDistance": null})", "invalid type: null, expected f32"},
      {R"({"stretchMode": null})", "invalid type: null, expected a string"},
      {R"({"stretchMode": "horizontal", "stretchDistanceUnit": "inch", "stretchDecay": 3,
          "centerX": -1})",
       "",
       [](const R& r) {
         EXPECT_EQ(r.stretchMode, "horizontal");
         EXPECT_EQ(r.stretchDistanceUnit, "inch");
         // A decay of 3 and a centre of -1 are stored as they are.
         // directional_stretch_resident_params is where limits are applied to such values.
         EXPECT_EQ(r.stretchDecay, 3.0f);
         EXPECT_EQ(r.centerX, -1.0f);
       }},
      {R"([45, 20, "px"])", "",
       [](const R& r) {
         EXPECT_EQ(r.stretchAngle, 45.0f);
         EXPECT_EQ(r.stretchDistance, 20.0f);
         EXPECT_EQ(r.stretchDistanceUnit, "px");
         // The array stops after three elements, so the fourth field keeps its default of 36.
         EXPECT_EQ(r.stretchSamples, 36u);
       }},
      {R"([0, 14, "%", 36, 0.9, 0, "forward", 0, 0.5, 0.5, 1])",
       "invalid length 11, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct DirectionalStretchParameters"},
  };
  run<R>(cases, parse_directional_stretch_parameters);

  // The same rule holds for JSON text, whichever key comes first in the document.
  for (const char* text : {R"({"lumaGate": 0.4, "stretchThreshold": 0.5})",
                           R"({"stretchThreshold": 0.5, "lumaGate": 0.4})"}) {
    auto r = qj::from_text<R>(text);
    ASSERT_FALSE(r);
    // Compares just the start of the message, so any further detail that from_text adds after it
    // doesn't matter.
    EXPECT_TRUE(r.error().starts_with("duplicate field `stretchThreshold`")) << r.error();
  }
}

}  // namespace
