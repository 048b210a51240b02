/*
 * Pins down how the glass tiles record is read from JSON: its defaults, its object and array forms
 * and the error texts. Both tests hand the same reader, borrowed, to the reader_forms helpers,
 * which do the parsing. A table row holds the input, the expected error (empty on success) and a
 * check of the record.
 */
#include "effects/glass_tiles/glass_tiles_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = GlassTilesParameters;
using Rgba = std::array<uint8_t, 4>;

// A typed constant, so a parser whose signature no longer fits fails at compile time.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_glass_tiles_parameters;

TEST(GlassTilesParameters, DefaultsOfEmptyObjectAndArray) {
  // The adjacent literals join into one JSON text. Its key order is also the order of positions in
  // the array form: width, unit, height, which is why [2, "px", 3] works below and [2, 3] does
  // not.
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"tileWidth":5.0,"tileWidthUnit":"%","tileHeight":5.0,"tileHeightUnit":"%",)"
      R"("offsetX":0.0,"offsetY":0.0,"displacement":0.8,"displacementUnit":"%",)"
      R"("rotationJitter":4.0,"gap":0.0,"gapUnit":"%","gapColor":[0,0,0,0],"bevelWidth":0.35,)"
      R"("bevelWidthUnit":"%","bevelStrength":0.45,"bevelColor":[255,255,255,255],)"
      R"("tileLightAngle":135.0,"tileSpecular":0.35,"dispersion":0.18,"seed":0})");
}

TEST(GlassTilesParameters, Table) {
  // Colours and seed differ from the defaults, so the array round trip can show a swap of the two
  // colours.
  R full;
  full.gapColor = {1, 2, 3, 4};
  full.bevelColor = {5, 6, 7, 8};
  full.seed = 77;
  // Colour channels are strict and seeds lenient. A channel must be an integer from 0 to 255, so
  // 256, -1, 127.5 and even 255.0 are refused. A seed is rounded and held to the 32-bit range: 7.5
  // gives 8, -1 gives 0 and 5000000000 gives 4294967295.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"displacement": 3.5, "effectType": "glass_tiles"})", "",
       [](const R& r) {
         R expected;
         expected.displacement = 3.5f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"({"gapColor": [10, 20, 30, 255]})", "",
       [](const R& r) {
         EXPECT_EQ(r.gapColor, (Rgba{10, 20, 30, 255}));
       }},
      {R"({"gapColor": [10, 20, 30]})", "invalid length 3, expected an array of length 4"},
      {R"({"gapColor": [10, 20, 30, 255, 0]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"gapColor": []})", "invalid length 0, expected an array of length 4"},
      {R"({"bevelColor": [256, 0, 0, 0]})", "invalid value: integer `256`, expected u8"},
      {R"({"bevelColor": [0, -1, 0, 0]})", "invalid value: integer `-1`, expected u8"},
      {R"({"bevelColor": [0, 0, 127.5, 0]})", "invalid type: floating point `127.5`, expected u8"},
      {R"({"bevelColor": [255.0, 0, 0, 0]})", "invalid type: floating point `255.0`, expected u8"},
      {R"({"bevelColor": [0, 0, 0, null]})", "invalid type: null, expected u8"},
      {R"({"bevelColor": "#ffffff"})",
       "invalid type: string \"#ffffff\", expected an array of length 4"},
      {R"({"gapColor": null})", "invalid type: null, expected an array of length 4"},
      {R"([2, "px", 3])", "",
       [](const R& r) {
         // The untouched fields are compared too, so a value that slipped into a neighbouring
         // position would show.
         R expected;
         expected.tileWidth = 2.0f;
         expected.tileWidthUnit = "px";
         expected.tileHeight = 3.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {"[2, 3]", "invalid type: integer `3`, expected a string"},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 21, expected fewer elements in array"},
      {R"({"gap": null})", "invalid type: null, expected f32"},
      {R"({"seed": 7.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 8u); }},
      {R"({"seed": -1})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": 5000000000})", "", [](const R& r) { EXPECT_EQ(r.seed, 4294967295u); }},
      {R"({"seed": "7"})", "expected numeric value"},
      {R"({"tileWidth": 0, "bevelStrength": 9, "rotationJitter": -400})", "",
       [](const R& r) {
         // A tile width of 0 and a jitter of -400 are stored unchanged; limits are not applied
         // while reading.
         EXPECT_EQ(r.tileWidth, 0.0f);
         EXPECT_EQ(r.bevelStrength, 9.0f);
         EXPECT_EQ(r.rotationJitter, -400.0f);
       }},
      {"12", "invalid type: integer `12`, expected struct GlassTilesParameters"},
  };
  // Some checks refer to full by reference, so the table has to run while full is still in scope.
  // The record has 20 fields, which makes 21 the length reported for one surplus element.
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
