/*
 * Checks how JSON turns into ASCII effect parameters: which values the reader takes, which fields
 * stay at their defaults, and the exact error texts. Expected states are built by changing single
 * fields of a default object and are compared as serialized text, so a field that changed
 * unintentionally shows up as well. Numbers of the right type are stored as given, whether or not
 * they make sense for drawing.
 */
#include "effects/ascii/ascii_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = AsciiParameters;
using Rgba = std::array<uint8_t, 4>;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_ascii_parameters;

TEST(AsciiParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed, R"({"cellSize":10.0,"cellSizeUnit":"px","cellGap":0.0,"cellGapUnit":"px",)"
                R"("fontWeight":400.0,"ramp":"standard","charset":" .:-=+*#%@","colorMode":"mono",)"
                R"("fgColor":[220,220,220,255],"bgColor":[12,12,12,255],"invert":false,)"
                R"("gamma":1.0})");
  // The blank stands first, so the lowest index of the default ramp leaves its cell without a
  // glyph.
  EXPECT_EQ(R{}.charset.front(), ' ');
  EXPECT_EQ(R{}.charset.size(), 10u);
}

TEST(AsciiParameters, Table) {
  R full;
  full.ramp = "custom";
  full.charset = ".#";
  full.fgColor = {1, 2, 3, 4};
  full.invert = true;
  std::vector<reader_forms::Case<R>> cases = {
      {R"([16, "%"])", "",
       [](const R& r) {
         // Array elements fill the fields in the order of the default text above: 16 goes to the
         // size, "%" to its unit, and the ten fields after them keep their defaults.
         R expected;
         expected.cellSize = 16.0f;
         expected.cellSizeUnit = "%";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 13, expected fewer elements in array"},
      {R"({"effectType": "ascii", "cellSize": 12})", "",
       [](const R& r) {
         // `effectType` matches no field and is skipped, and the integer 12 is accepted for a
         // float.
         R expected;
         expected.cellSize = 12.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"({"fgColor": [255, 0, 0]})", "invalid length 3, expected an array of length 4"},
      {R"({"fgColor": [255, 0, 0, 255, 0]})", "invalid length 5, expected fewer elements in array"},
      {R"({"fgColor": [255.0, 0, 0, 255]})", "invalid type: floating point `255.0`, expected u8"},
      {R"({"bgColor": [256, 0, 0, 255]})", "invalid value: integer `256`, expected u8"},
      {R"({"bgColor": [-1, 0, 0, 255]})", "invalid value: integer `-1`, expected u8"},
      {R"({"bgColor": "#0c0c0c"})",
       "invalid type: string \"#0c0c0c\", expected an array of length 4"},
      {R"({"bgColor": [12, 12, 12, 128]})", "",
       [](const R& r) {
         EXPECT_EQ(r.bgColor, (Rgba{12, 12, 12, 128}));
       }},
      {R"({"invert": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"invert": null})", "invalid type: null, expected a boolean"},
      {R"({"cellSize": null})", "invalid type: null, expected f32"},
      {R"({"cellSize": -5, "gamma": -2})", "",
       [](const R& r) {
         // Negative numbers pass through unclamped. Limits belong to the code that uses the
         // values: `char_index`, for one, treats a gamma of -2 like 1.
         EXPECT_EQ(r.cellSize, -5.0f);
         EXPECT_EQ(r.gamma, -2.0f);
       }},
      {R"({"ramp": "Standard", "charset": ""})", "",
       [](const R& r) {
         // The name keeps its capital letter, and an empty charset stays empty instead of going
         // back to the default.
         EXPECT_EQ(r.ramp, "Standard");
         EXPECT_EQ(r.charset, "");
       }},
      {R"({"charset": null})", "invalid type: null, expected a string"},
      {R"({"Invert": "x", "zz": [1, {}]})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {R"("ascii")", "invalid type: string \"ascii\", expected struct AsciiParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
