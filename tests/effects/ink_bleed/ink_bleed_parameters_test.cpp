/*
 * Feeds JSON objects and arrays to the ink bleed reader and checks the resulting fields or the
 * error text. Defaults are checked first, against a written-out object; a table then covers
 * partial arrays, colours, numbers and wrong types. Where a whole record matters, it is turned
 * back into text and compared with the text of an expected record.
 */
#include "effects/ink_bleed/ink_bleed_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = InkBleedParameters;
using Rgba = std::array<uint8_t, 4>;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_ink_bleed_parameters;

TEST(InkBleedParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed, R"({"angle":270.0,"amount":1.5,"amountUnit":"%","strength":0.8,)"
                R"("inkThreshold":0.35,"contrast":1.5,"softness":0.5,"bleedWobble":0.18,)"
                R"("edgeOnly":0.0,"paperAbsorbency":0.35,"iterations":16,"useInkColor":false,)"
                R"("inkColor":[12,12,14,255]})");
}

// An array may stop early, and the fields it does not reach keep their defaults. Colour channels
// are strict, so 256, -1 and 0.5 are all refused, while iterations is lenient: 2.5 becomes 3, -3
// becomes 0 and 10000000000 stops at 4294967295. edgeOnly is a number despite its name, so true is
// refused and 1 is taken.
TEST(InkBleedParameters, Table) {
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"effectType": "ink_bleed"})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {R"([90, 4, "px"])", "",
       [](const R& r) {
         // Starts from the defaults and changes just the three leading fields, so the text
         // comparison also proves that the remaining fields were left alone.
         R expected;
         expected.angle = 90.0f;
         expected.amount = 4.0f;
         expected.amountUnit = "px";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"([0, 1, "px", 1, 1, 1, 1, 1, 1, 1, 8, true, [1, 2, 3, 4]])", "",
       [](const R& r) {
         // The 8 is the eleventh element, followed by the flag and the colour; one more element
         // makes 14 and is refused in the next row.
         EXPECT_EQ(r.iterations, 8u);
         EXPECT_TRUE(r.useInkColor);
         EXPECT_EQ(r.inkColor, (Rgba{1, 2, 3, 4}));
       }},
      {R"([0, 1, "px", 1, 1, 1, 1, 1, 1, 1, 8, true, [1, 2, 3, 4], 0])",
       "invalid length 14, expected fewer elements in array"},
      {R"([0, 1, "px", 1, 1, 1, 1, 1, 1, 1, 8, 1])",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"edgeOnly": true})", "invalid type: boolean `true`, expected f32"},
      {R"({"edgeOnly": 1})", "", [](const R& r) { EXPECT_EQ(r.edgeOnly, 1.0f); }},
      {R"({"inkColor": [255, 0, 0, 255]})", "",
       [](const R& r) {
         EXPECT_EQ(r.inkColor, (Rgba{255, 0, 0, 255}));
         // Giving a colour does not switch its use on; that takes the separate flag.
         EXPECT_FALSE(r.useInkColor);
       }},
      {R"({"inkColor": [255, 0, 0]})", "invalid length 3, expected an array of length 4"},
      {R"({"inkColor": [255, 0, 0, 255, 0]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"inkColor": [256, 0, 0, 255]})", "invalid value: integer `256`, expected u8"},
      {R"({"inkColor": [-1, 0, 0, 255]})", "invalid value: integer `-1`, expected u8"},
      {R"({"inkColor": [0.5, 0, 0, 255]})", "invalid type: floating point `0.5`, expected u8"},
      {R"({"inkColor": "#ff0000"})",
       "invalid type: string \"#ff0000\", expected an array of length 4"},
      {R"({"iterations": 2.5})", "", [](const R& r) { EXPECT_EQ(r.iterations, 3u); }},
      {R"({"iterations": -3})", "", [](const R& r) { EXPECT_EQ(r.iterations, 0u); }},
      {R"({"iterations": 10000000000})", "",
       [](const R& r) { EXPECT_EQ(r.iterations, 4294967295u); }},
      {R"({"iterations": "16"})", "expected numeric value"},
      {R"({"useInkColor": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"contrast": 20, "strength": -1})", "",
       [](const R& r) {
         // Reading keeps numbers as given, even a negative strength; no limit is applied at this
         // stage.
         EXPECT_EQ(r.contrast, 20.0f);
         EXPECT_EQ(r.strength, -1.0f);
       }},
      {R"({"amountUnit": null})", "invalid type: null, expected a string"},
      {R"({"softness": 0.5, "q": "x", "angle": 270, "a": null})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {"true", "invalid type: boolean `true`, expected struct InkBleedParameters"},
  };
  // The null pointer takes the place of a second reader, so only the borrowing one is supplied.
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
