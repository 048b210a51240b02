/*
 * Pins down how bokeh settings are read from JSON: defaults, positional arrays, number conversion
 * and error texts. Most fields insist on their JSON type, but the blade count takes any number and
 * fits it into 32 unsigned bits. The last test reads one text along two routes, as a parsed value
 * and as buffered content, because only the second still holds a repeated key.
 */
#include "effects/bokeh/bokeh_parameters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = BokehParameters;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_bokeh_parameters;

TEST(BokehParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed, R"({"radius":1.6,"radiusUnit":"%","apertureShape":"circle","apertureBlades":6,)"
                R"("highlightThreshold":0.7,"highlightGain":4.0,"highlightPower":2.0,)"
                R"("apertureRotation":0.0,"rimStrength":0.4})");
}

TEST(BokehParameters, Table) {
  // The blade count is rounded and then limited: 6.5 gives 7, -2 gives 0, and 5000000000 stops at
  // 4294967295 instead of wrapping. A string fails with its own message, unlike the other numeric
  // fields.
  std::vector<reader_forms::Case<R>> cases = {
      {R"([12, "px", "blades", 7])", "",
       [](const R& r) {
         R expected;
         expected.radius = 12.0f;
         expected.radiusUnit = "px";
         expected.apertureShape = "blades";
         expected.apertureBlades = 7;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"([1, "%", "hexagon", 6, 0.5, 1, 1, 30, 0.2])", "",
       [](const R& r) {
         // Nine elements fill the record to its last field; the case after this one adds a tenth
         // and is refused.
         EXPECT_EQ(r.apertureRotation, 30.0f);
         EXPECT_EQ(r.rimStrength, 0.2f);
       }},
      {R"([1, "%", "hexagon", 6, 0.5, 1, 1, 30, 0.2, 0])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"apertureBlades": 6.5})", "", [](const R& r) { EXPECT_EQ(r.apertureBlades, 7u); }},
      {R"({"apertureBlades": -2})", "", [](const R& r) { EXPECT_EQ(r.apertureBlades, 0u); }},
      {R"({"apertureBlades": 5000000000})", "",
       [](const R& r) { EXPECT_EQ(r.apertureBlades, 4294967295u); }},
      {R"({"apertureBlades": "6"})", "expected numeric value"},
      {R"({"radius": "1.6"})", "invalid type: string \"1.6\", expected f32"},
      {R"({"radius": null})", "invalid type: null, expected f32"},
      {R"({"apertureShape": 6})", "invalid type: integer `6`, expected a string"},
      {R"({"radiusUnit": "em", "apertureShape": "star", "radius": -5, "apertureRotation": 1e300})",
       "",
       [](const R& r) {
         // Unknown units and shapes are kept as text, and a negative radius isn't clamped while
         // reading.
         EXPECT_EQ(r.radiusUnit, "em");
         EXPECT_EQ(r.apertureShape, "star");
         EXPECT_EQ(r.radius, -5.0f);
         // 1e300 fits a double but not a float, so it arrives as infinity.
         EXPECT_TRUE(std::isinf(r.apertureRotation));
       }},
      {R"({"rimStrength": 0.4, "effectType": "bokeh", "Radius": "x", "radius": 1.6})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {"[[]]", "invalid type: sequence, expected f32"},
      {"null", "invalid type: null, expected struct BokehParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

// A parsed JSON value holds a repeated key once (the last one wins), so it reads without
// error; only input that still holds both members, such as buffered content, meets the
// duplicate-field error.
TEST(BokehParameters, RepeatedKey) {
  const char* text = R"({"radius": 2, "radius": 3})";
  // Parsing settles the repeated key, leaving one `radius` for the reader.
  auto value = qj::parse(text);
  ASSERT_TRUE(value);
  auto r = parse_bokeh_parameters(*value);
  ASSERT_TRUE(r) << r.error();
  auto content = qj::parse_content(text);
  ASSERT_TRUE(content);
  // Here both members reach the reader, which refuses the second one.
  auto c = qj::from_content<R>(*content);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "duplicate field `radius`");
}

}  // namespace
