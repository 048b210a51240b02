/*
 * Feeds JSON texts to the noise parameter reader and compares the parsed fields or the exact error
 * message. One test pins the defaults. The other runs a table whose rows hold the input, the
 * expected error (empty when parsing must succeed) and, for accepted input, a check of the result.
 */
#include "effects/noise/noise_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = NoiseParameters;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_noise_parameters;

TEST(NoiseParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed, R"({"noiseType":"uniform","amount":0.3,"monochrome":false,"noiseScale":1.0,)"
                R"("noiseScaleUnit":"%","seed":0})");
}

TEST(NoiseParameters, Table) {
  // Seeds round to a whole number and clamp to the 64-bit range: 7.5 gives 8, -7.5 gives 0 and
  // 1e30 gives 2^64 - 1. A quoted number or null is an error, not a fallback to the default.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"seed": 7.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 8u); }},
      {R"({"seed": -7.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": -3})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": 1e30})", "", [](const R& r) { EXPECT_EQ(r.seed, 18446744073709551615ull); }},
      {R"({"seed": 18446744073709551615})", "",
       [](const R& r) { EXPECT_EQ(r.seed, 18446744073709551615ull); }},
      {R"({"seed": "7"})", "expected numeric value"},
      {R"({"seed": null})", "expected numeric value"},
      {R"(["gaussian", 0.5, true])", "",
       [](const R& r) {
         // The array form is positional. Fields past its end keep their defaults, so only three
         // need setting here.
         R expected;
         expected.noiseType = "gaussian";
         expected.amount = 0.5f;
         expected.monochrome = true;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"(["gaussian", 0.5, 1])", "invalid type: integer `1`, expected a boolean"},
      {R"(["gaussian", 0.5, true, 2, "px", 4, 0])",
       "invalid length 7, expected fewer elements in array"},
      {R"({"effectType": "noise", "noiseType": "white", "amount": 0.2, "monochrome": false,)"
       R"( "seed": 0})",
       "",
       [](const R& r) {
         // The extra effectType member is accepted and leaves no trace. The input's monochrome and
         // seed equal the defaults, so they are not set here.
         R expected;
         expected.noiseType = "white";
         expected.amount = 0.2f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"({"monochrome": null})", "invalid type: null, expected a boolean"},
      {R"({"amount": "0.3"})", "invalid type: string \"0.3\", expected f32"},
      {R"({"noiseScaleUnit": 1})", "invalid type: integer `1`, expected a string"},
      // "amount" sorts before "noiseType".
      {R"({"noiseType": 1, "amount": null})", "invalid type: null, expected f32"},
      {"null", "invalid type: null, expected struct NoiseParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
