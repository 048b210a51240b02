/*
 * Runs short JSON texts through parse_glow_parameters and checks either the record that comes out
 * or the exact error text. A record may be an object or an array in field order, and fields left
 * out keep their defaults. Reading checks types but not ranges, so an intensity of 5 or an empty
 * tint comes through unchanged.
 */
#include "effects/glow/glow_parameters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = GlowParameters;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_glow_parameters;

TEST(GlowParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed, R"({"intensity":0.75,"threshold":0.25,"softness":0.55,"radius":18.0,)"
                R"("radiusUnit":"%","tint":"#DCEBFF","angle":0.0,"aspectRatio":2.4})");
}

TEST(GlowParameters, Table) {
  // Each case holds a text, the expected error (empty when it must parse) and a check of the
  // record. The record has eight fields: nine well-typed elements fail on length, while nine ones
  // fail earlier, at the fifth, where radiusUnit wants a string.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"radius": 3})", "",
       [](const R& r) {
         R expected;
         expected.radius = 3.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {"[0.5, 0.1]", "",
       [](const R& r) {
         R expected;
         expected.intensity = 0.5f;
         expected.threshold = 0.1f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"([1, 1, 1, 1, "px", "#fff", 1, 1, 1])",
       "invalid length 9, expected fewer elements in array"},
      {"[1, 1, 1, 1, 1, 1, 1, 1, 1]", "invalid type: integer `1`, expected a string"},
      {R"({"radius": "3"})", "invalid type: string \"3\", expected f32"},
      {R"({"tint": null})", "invalid type: null, expected a string"},
      {R"({"intensity": 5, "radiusUnit": "px", "tint": ""})", "",
       [](const R& r) {
         EXPECT_EQ(r.intensity, 5.0f);
         EXPECT_EQ(r.radiusUnit, "px");
         EXPECT_EQ(r.tint, "");
       }},
      {R"({"effectType": "glow", "falloff": 1.5})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {R"({"angle": -1e300, "Radius": "x"})", "",
       [](const R& r) {
         // -1e300 does not fit an f32 and becomes minus infinity instead of an error. Keys are
         // case-sensitive, so "Radius" is ignored together with its wrongly typed value.
         EXPECT_TRUE(std::isinf(r.angle) && r.angle < 0);
         EXPECT_EQ(r.radius, 18.0f);
       }},
      // "angle" sorts before "tint".
      {R"({"tint": 1, "angle": true})", "invalid type: boolean `true`, expected f32"},
      {"null", "invalid type: null, expected struct GlowParameters"},
      {"true", "invalid type: boolean `true`, expected struct GlowParameters"},
      {"2.5", "invalid type: floating point `2.5`, expected struct GlowParameters"},
      {R"("glow")", "invalid type: string \"glow\", expected struct GlowParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
