/*
 * Pins down how a JSON value becomes a PhotonEffectParams record and which exact message a bad
 * value gives. The table sends its rows to the borrowed and the owned reader, then checks single
 * members or compares the whole record as text. Field order is a shared contract: the array form
 * reads by position, and the key map must return that same position. The later tests hold the
 * residency reader to the parser's results and check the line built from a parser's error.
 */
#include "effects/filter/photon_effect_params.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/dispatch/parameter_errors.h"
#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = PhotonEffectParams;

// The name is overloaded, so the declared type on the left decides which overload's address is
// stored; auto could not choose one.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_photon_effect_params;
constexpr record_cases::OwnedReader<R> owned = &parse_photon_effect_params;

TEST(PhotonEffectParams, DefaultsOfEmptyObjectAndArray) {
  // Nineteen members have no value when their key is absent, the four units are "%" and samples is
  // 0. Those last five have no null state, which is why the table below refuses null for samples,
  // distanceUnit and blurRadiusUnit but takes it for radius.
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"effectType":null,"brightness":null,"contrast":null,"saturation":null,"hue":null,)"
      R"("sharpen":null,"threshold":null,"radius":null,"sigma":null,"amount":null,)"
      R"("blurRadius":null,"blurRadiusUnit":"%","focusWidth":null,"focusWidthUnit":"%",)"
      R"("depthFalloff":null,"depthFalloffUnit":"%","angle":null,"distance":null,)"
      R"("distanceUnit":"%","centerX":null,"centerY":null,"blurStrength":null,"samples":0,)"
      R"("posterizeLevels":null})");
}

TEST(PhotonEffectParams, Table) {
  // Mixes set and unset members, with brightness at the bottom of i16 and posterizeLevels at the
  // top of u8, so the array row built from it covers both nulls and range ends.
  R full;
  full.effectType = "tilt_shift_blur";
  full.brightness = -32768;
  full.sharpen = 2;
  full.threshold = 200;
  full.radius = -3;
  full.distanceUnit = "px";
  full.samples = 64;
  full.posterizeLevels = 255;
  // Rows pair a text with either a check of the record or the expected message. Strict integers
  // such as radius are refused when written as a float, even 7.0, and when out of range. threshold
  // and samples instead round and clamp to u32: 127.5 becomes 128, -3 becomes 0 and 1e12 becomes
  // 4294967295.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"effectType": "gaussian_blur", "sigma": 3})", "",
       [](const R& r) {
         // Comparing with a record that has two members set proves that the other 22 kept their
         // defaults.
         R expected;
         expected.effectType = "gaussian_blur";
         expected.sigma = 3.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"({"effectType": null})", "", [](const R& r) { EXPECT_FALSE(r.effectType); }},
      {R"({"effectType": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"effectType": "Blur"})", "", [](const R& r) { EXPECT_EQ(r.effectType, "Blur"); }},
      // Strict integers.
      {R"({"radius": 7})", "", [](const R& r) { EXPECT_EQ(r.radius, 7); }},
      {R"({"radius": 7.0})", "invalid type: floating point `7.0`, expected i32"},
      {R"({"radius": 2.5})", "invalid type: floating point `2.5`, expected i32"},
      {R"({"radius": 1e2})", "invalid type: floating point `100.0`, expected i32"},
      {R"({"radius": 3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"radius": "7"})", "invalid type: string \"7\", expected i32"},
      {R"({"radius": null})", "", [](const R& r) { EXPECT_FALSE(r.radius); }},
      {R"({"posterizeLevels": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"posterizeLevels": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"posterizeLevels": 255})", "", [](const R& r) { EXPECT_EQ(r.posterizeLevels, 255); }},
      {R"({"posterizeLevels": 0})", "", [](const R& r) { EXPECT_EQ(r.posterizeLevels, 0); }},
      {R"({"posterizeLevels": 4.0})", "invalid type: floating point `4.0`, expected u8"},
      {R"({"brightness": 40000})", "invalid value: integer `40000`, expected i16"},
      {R"({"brightness": -32768})", "", [](const R& r) { EXPECT_EQ(r.brightness, -32768); }},
      {R"({"sharpen": true})", "invalid type: boolean `true`, expected i32"},
      // The lenient counts.
      {R"({"threshold": 127.5})", "", [](const R& r) { EXPECT_EQ(r.threshold, 128u); }},
      {R"({"threshold": -3})", "", [](const R& r) { EXPECT_EQ(r.threshold, 0u); }},
      {R"({"threshold": -5})", "", [](const R& r) { EXPECT_EQ(r.threshold, 0u); }},
      {R"({"threshold": 1e12})", "", [](const R& r) { EXPECT_EQ(r.threshold, 4294967295u); }},
      {R"({"threshold": null})", "", [](const R& r) { EXPECT_FALSE(r.threshold); }},
      {R"({"threshold": "128"})", "expected numeric value"},
      {R"({"samples": 12.4})", "", [](const R& r) { EXPECT_EQ(r.samples, 12u); }},
      {R"({"samples": 1e12})", "", [](const R& r) { EXPECT_EQ(r.samples, 4294967295u); }},
      {R"({"samples": null})", "expected numeric value"},
      // Floats and texts.
      {R"({"contrast": 1e39, "hue": -1e39})", "",
       [](const R& r) {
         // 1e39 is above the largest float, about 3.4e38, so it turns into infinity with its sign
         // kept and is no error.
         EXPECT_TRUE(std::isinf(*r.contrast) && *r.contrast > 0);
         EXPECT_TRUE(std::isinf(*r.hue) && *r.hue < 0);
       }},
      {R"({"sigma": null, "angle": 45})", "",
       [](const R& r) {
         EXPECT_FALSE(r.sigma);
         EXPECT_EQ(r.angle, 45.0f);
       }},
      {R"({"centerX": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"distanceUnit": null})", "invalid type: null, expected a string"},
      {R"({"blurRadiusUnit": null})", "invalid type: null, expected a string"},
      {R"({"distanceUnit": "px"})", "", [](const R& r) { EXPECT_EQ(r.distanceUnit, "px"); }},
      {R"({"Radius": "x"})", "", [](const R& r) { EXPECT_FALSE(r.radius); }},
      // "amount" sorts before "sharpen".
      {R"({"sharpen": 1.5, "amount": "x"})", "invalid type: string \"x\", expected f32"},
      // The array form, positions 0..23.
      {R"(["blur", null, null, null, null, null, null, 9])", "",
       [](const R& r) {
         // The 9 sits at position 7, which is radius. The array stops after eight elements, and
         // the positions behind it keep their defaults.
         R expected;
         expected.effectType = "blur";
         expected.radius = 9;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"(["posterize", 10])", "",
       [](const R& r) {
         EXPECT_EQ(r.effectType, "posterize");
         EXPECT_EQ(r.brightness, 10);
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 25, expected fewer elements in array"},
      {R"([null, "x", null, null, null, null, null, null, null, null, null, "%", null, "%", null,)"
       R"( "%", null, null, "%", null, null, null, 0, null, 0])",
       "invalid type: string \"x\", expected i16"},
      {R"("blur")", "invalid type: string \"blur\", expected struct PhotonEffectParams"},
      {"null", "invalid type: null, expected struct PhotonEffectParams"},
  };
  // One check holds full by reference, so the rows have to run while this test's locals exist.
  reader_forms::run(cases, borrowed, owned);
}

TEST(PhotonEffectParams, KeyMap) {
  const char* keys[] = {"effectType", "brightness",     "contrast",     "saturation",
                        "hue",        "sharpen",        "threshold",    "radius",
                        "sigma",      "amount",         "blurRadius",   "blurRadiusUnit",
                        "focusWidth", "focusWidthUnit", "depthFalloff", "depthFalloffUnit",
                        "angle",      "distance",       "distanceUnit", "centerX",
                        "centerY",    "blurStrength",   "samples",      "posterizeLevels"};
  // A new field breaks the build here until the list above names it.
  static_assert(std::size(keys) == photon_effect_params_field_count);
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(photon_effect_params_field_for_key(keys[i]), i) << keys[i];
  }
  for (const char* other : {"", "Radius", "radius ", "effecttype", "posterize", "sample"}) {
    // Unknown keys give 24, the field count and so one past the last index. The match is exact:
    // other case, a trailing space or a shortened name all miss.
    EXPECT_EQ(photon_effect_params_field_for_key(other), 24u) << other;
  }
}

TEST(PhotonEffectParams, ResidencyReadIsSilent) {
  for (const char* json : {R"({"effectType": "blur", "radius": 4, "threshold": null})",
                           R"({"threshold": 127.5})", "[]"}) {
    auto v = *qj::parse(json);
    // Taken before both reads, so the comparison at the end catches a reader that writes into its
    // input, say by storing the rounded 128 over 127.5.
    const qj::Value before = v;
    auto resident = read_photon_effect_params_for_residency(v);
    ASSERT_TRUE(resident) << json;
    EXPECT_EQ(qj::to_text(*resident), qj::to_text(*parse_photon_effect_params(v)));
    EXPECT_EQ(v, before) << "the check reads its own copy";
  }
  for (const char* json :
       {R"({"radius": 7.0})", R"({"threshold": "1"})", R"({"samples": null})", "true"}) {
    // The refusals differ in cause: a float for a strict integer, a text for a lenient count, a
    // null where none is allowed, and a value that is neither object nor array.
    EXPECT_FALSE(read_photon_effect_params_for_residency(*qj::parse(json))) << json;
  }
}

// A failed read reaches the user behind the effect's own line.
TEST(PhotonEffectParams, DispatchLine) {
  struct {
    const char* json;
    const char* line;
  } cases[] = {
      {R"({"radius": 7.0})",
       "Invalid filter parameters: invalid type: floating point `7.0`, expected i32"},
      {R"({"posterizeLevels": 256})",
       "Invalid filter parameters: invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) {
    auto r = parse_photon_effect_params(*qj::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(parameter_error(ParameterError::filter, r.error()), c.line);
  }
}

}  // namespace
