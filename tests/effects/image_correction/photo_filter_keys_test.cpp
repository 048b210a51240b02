/*
 * Checks the photo filter and vibrance records at two levels: first the functions that turn a key
 * into a field index, then the readers that turn whole JSON texts into records. The index of a
 * photo filter key equals the position of that field in the array form, so the key table and the
 * positional rows have to stay in step. Keys that match no field are skipped by the readers and
 * leave the defaults in place.
 */
#include "effects/image_correction/photo_filter_keys.h"

#include <gtest/gtest.h>

#include "effects/image_correction/image_correction_parameters.h"
#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

// The last check passes the length 9 explicitly: seven letters of "density", the NUL and the x.
// Built from a plain C string the view would end at the NUL, and the key would match index 3
// instead of nothing.
TEST(PhotoFilterKeys, KeyTables) {
  struct KeyCase {
    const char* key;
    // The index expected from each matcher; nullopt means that the key names no field of that
    // record.
    std::optional<std::size_t> photo_filter, vibrance;
  };
  const KeyCase cases[] = {
      {"tintRed", 0, std::nullopt},
      {"tintGreen", 1, std::nullopt},
      {"tintBlue", 2, std::nullopt},
      {"density", 3, std::nullopt},
      {"preserveLuminosity", 4, std::nullopt},
      {"vibrance", std::nullopt, 0},
      {"saturation", std::nullopt, 1},
      // Exact bytes only: case, spaces, prefixes and empty keys name nothing.
      {"TintRed", std::nullopt, std::nullopt},
      {"tintred", std::nullopt, std::nullopt},
      {"tintRed ", std::nullopt, std::nullopt},
      {" density", std::nullopt, std::nullopt},
      {"tint", std::nullopt, std::nullopt},
      {"Vibrance", std::nullopt, std::nullopt},
      {"SATURATION", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"photoFilter", std::nullopt, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    // Each key goes through both matchers, so a key of one record is also shown to mean nothing to
    // the other.
    EXPECT_EQ(match_photo_filter_parameters_field(c.key), c.photo_filter);
    EXPECT_EQ(match_vibrance_parameters_field(c.key), c.vibrance);
  }
  // A key with an embedded NUL is compared over its whole length.
  EXPECT_EQ(match_photo_filter_parameters_field(std::string_view("density\0x", 9)), std::nullopt);
}

// All three tints are compared each time, so a row that sets one of them also proves that the
// other two kept their values.
void expect_tint(const PhotoFilterParameters& p, int r, int g, int b) {
  EXPECT_EQ(p.tintRed, r);
  EXPECT_EQ(p.tintGreen, g);
  EXPECT_EQ(p.tintBlue, b);
}

TEST(PhotoFilterKeys, PhotoFilterReading) {
  auto defaults = [](const PhotoFilterParameters& p) {
    expect_tint(p, 234, 159, 62);
    EXPECT_EQ(p.density, 0.0f);
    EXPECT_TRUE(p.preserveLuminosity);
  };
  // Tints are clamped and rounded to whole numbers (300 to 255, -4 to 0, 12.5 to 13, 12.4 to 12),
  // and density is kept as a float. The flag takes only a JSON boolean, so 1 is refused.
  std::vector<Case<PhotoFilterParameters>> cases = {
      {"{}", "", defaults},
      {R"({"tintRed": 300})", "",
       [](const PhotoFilterParameters& p) { expect_tint(p, 255, 159, 62); }},
      {R"({"tintRed": -4})", "",
       [](const PhotoFilterParameters& p) { expect_tint(p, 0, 159, 62); }},
      {R"({"tintRed": 12.5, "tintBlue": 12.4})", "",
       [](const PhotoFilterParameters& p) { expect_tint(p, 13, 159, 12); }},
      {R"({"tintRed": "12"})", "expected numeric value"},
      {R"({"density": null})", "invalid type: null, expected f32"},
      {R"({"density": 40})", "",
       [](const PhotoFilterParameters& p) { EXPECT_EQ(p.density, 40.0f); }},
      {R"({"preserveLuminosity": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"preserveLuminosity": false})", "",
       [](const PhotoFilterParameters& p) { EXPECT_FALSE(p.preserveLuminosity); }},
      // Keys of no field (another case, the other record's keys) keep the defaults.
      {R"({"TintRed": 1, "tintred": 2, "saturation": 3, "vibrance": 4})", "", defaults},
      {R"([1, 2, 3, 4.5, false])", "",
       [](const PhotoFilterParameters& p) {
         // All five fields by position. Shorter arrays are fine, as [1, 2] in the next row leaves
         // blue at 62, but a sixth element is an error.
         expect_tint(p, 1, 2, 3);
         EXPECT_EQ(p.density, 4.5f);
         EXPECT_FALSE(p.preserveLuminosity);
       }},
      {R"([1, 2])", "", [](const PhotoFilterParameters& p) { expect_tint(p, 1, 2, 62); }},
      {R"([1, 2, 3, 4, true, 6])", "invalid length 6, expected fewer elements in array"},
  };
  run<PhotoFilterParameters>(cases, parse_photo_filter_parameters, parse_photo_filter_parameters);
}

TEST(PhotoFilterKeys, VibranceReading) {
  std::vector<Case<VibranceParameters>> cases = {
      {"{}", "",
       [](const VibranceParameters& p) {
         EXPECT_EQ(p.vibrance, 0.0f);
         EXPECT_EQ(p.saturation, 0.0f);
       }},
      {R"({"vibrance": 25, "Saturation": 9, "density": 3})", "",
       [](const VibranceParameters& p) {
         // "Saturation" differs in case and "density" belongs to the other record, so both are
         // ignored and saturation stays at 0.
         EXPECT_EQ(p.vibrance, 25.0f);
         EXPECT_EQ(p.saturation, 0.0f);
       }},
      {R"({"saturation": -12.5})", "",
       [](const VibranceParameters& p) { EXPECT_EQ(p.saturation, -12.5f); }},
      {R"({"vibrance": null})", "invalid type: null, expected f32"},
      {R"({"saturation": "5"})", "invalid type: string \"5\", expected f32"},
      {R"([1, 2, 3])", "invalid length 3, expected fewer elements in array"},
  };
  run<VibranceParameters>(cases, parse_vibrance_parameters, parse_vibrance_parameters);
}

}  // namespace
