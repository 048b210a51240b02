/*
 * Checks the reading of ParticleParameters from JSON, through both the borrowed parser and a
 * reader that consumes its value. A table lists inputs with an expected error or a check on the
 * result, and record_cases::run takes both readers. Reading is strict about types but not about
 * ranges or names, which pass through unchanged.
 */
#include "effects/particle/particle_parameters.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = ParticleParameters;

// The value is moved into the conversion, so the caller's copy must not be used afterwards.
std::expected<R, std::string> owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

// Every default, as the record writes it in declaration order.
const char* defaults_json =
    R"({"effectType":"scatter","fieldPreset":"sand","particleShape":"auto","seed":0,)"
    R"("phase":0.0,"density":0.55,"particleSize":0.6,"particleSizeUnit":"%","opacity":0.85,)"
    R"("sourceInfluence":0.75,"colorMode":"source","gradientSource":"source_luma",)"
    R"("palette":"duotone","stops":[],"colorSpace":"oklab","gradientOffset":0.0,)"
    R"("gradientCycles":1.0,"gradientLoopMode":"none","quality":"medium","blendStyle":"over",)"
    R"("fieldSource":"procedural","centerX":0.5,"centerY":0.5,"angle":90.0,"gravity":0.6,)"
    R"("turbulence":0.35,"coherence":0.55,"glow":0.25,"speed":0.45,"spread":0.5,"depth":0.35,)"
    R"("reassembly":0.0,"frequency":4.0,"waveMix":0.5,"nodeSharpness":0.7,"settling":0.7,)"
    R"("drive":0.45,"looseGrains":0.32,"velocitySize":0.0,"cymaticPattern":"chladni_plate",)"
    R"("stipplePattern":"water_map","emitterPattern":"rain","weatherPattern":"rain",)"
    R"("pyroPattern":"smoke_plume","trailPattern":"comet","trailLength":0.5,"emission":0.6,)"
    R"("life":0.7,"scatterAmount":8.0,"scatterAmountUnit":"%","scatterMode":"explode",)"
    R"("noiseScale":6.0,"gapMode":"transparent"})";

void expect_defaults(const R& p) {
  EXPECT_EQ(qj::to_text(p), defaults_json);
}

auto seed(uint32_t n) {
  // The number is captured by value because the returned check runs after this function has ended.
  return [n](const R& p) { EXPECT_EQ(p.seed, n); };
}

// The array form of a record: its fields' values in declaration order.
std::string as_array(const R& p) {
  qj::Value v = qj::to_value(p);
  qj::Value a = qj::Value::array();
  // Fields are looked up by key in the order the record describes them, so the result does not
  // depend on how the JSON object orders its own keys.
  for (const auto& f : describe(qj::tag<R>{}).info().fields) a.push_back(v[f.key]);
  return a.dump();
}

TEST(ParticleParameters, Cases) {
  R full;
  full.effectType = "pyro";
  full.seed = 9;
  full.stops = {ColorStop{0.0f, "#000", std::nullopt, std::nullopt}};
  full.gapMode = "black";
  const std::string full53 = as_array(full);
  std::string full54 = full53;
  // Replacing the closing bracket with a comma and adding "1]" turns the 53-element array into one
  // with a single element too many.
  full54.back() = ',';
  full54 += "1]";

  // An empty error text marks success. Seeds are rounded and held to the 32-bit range: 3.5 gives
  // 4, 2.4 gives 2, -7 gives 0, and 5000000000 stops at 4294967295.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"CenterX":0.1,"mode":"x"})", "", expect_defaults},
      {R"(["sand"])", "",
       [](const R& p) {
         // The single element goes to the first field, effectType; fieldPreset is "sand" merely by
         // default.
         EXPECT_EQ(p.effectType, "sand");
         EXPECT_EQ(p.fieldPreset, "sand");
         EXPECT_EQ(p.gapMode, "transparent");
       }},
      {full53, "", [&](const R& p) { EXPECT_EQ(qj::to_text(p), qj::to_text(full)); }},
      {full54, "invalid length 54, expected fewer elements in array"},
      {R"({"seed":3.5})", "", seed(4)},
      {R"({"seed":2.4})", "", seed(2)},
      {R"({"seed":-7})", "", seed(0)},
      {R"({"seed":5000000000})", "", seed(4294967295u)},
      {R"({"angle":720,"density":3,"opacity":-1})", "",
       [](const R& p) {
         // Out-of-range numbers are stored as given. Clamping belongs to the code that resolves
         // the record for a frame.
         EXPECT_EQ(p.angle, 720.0f);
         EXPECT_EQ(p.density, 3.0f);
         EXPECT_EQ(p.opacity, -1.0f);
       }},
      {R"({"quality":"extreme","blendStyle":"multiply","effectType":"sparkles"})", "",
       [](const R& p) {
         // Unknown names are accepted as plain text too; an unknown effectType is refused later,
         // by apply_particle.
         EXPECT_EQ(p.quality, "extreme");
         EXPECT_EQ(p.blendStyle, "multiply");
         EXPECT_EQ(p.effectType, "sparkles");
       }},
      {R"({"stops":[]})", "", [](const R& p) { EXPECT_TRUE(p.stops.empty()); }},
      {R"({"palette":"custom","stops":[[0,"#000"],{"position":1,"color":"#fff"}]})", "",
       [](const R& p) {
         // A stop may be written as an array or as an object, even within one list.
         ASSERT_EQ(p.stops.size(), 2u);
         EXPECT_EQ(p.stops[1].color, "#fff");
       }},
      {R"({"seed":"12"})", "expected numeric value"},
      {R"({"angle":"90"})", "invalid type: string \"90\", expected f32"},
      {R"({"angle":null})", "invalid type: null, expected f32"},
      {R"({"colorMode":1})", "invalid type: integer `1`, expected a string"},
      {R"({"stops":null})", "invalid type: null, expected a sequence"},
      {R"({"stops":{}})", "invalid type: map, expected a sequence"},
      {R"({"stops":[{"position":0}]})", "missing field `color`"},
      {R"({"density":"d","angle":"a"})", "invalid type: string \"a\", expected f32"},
      {"null", "invalid type: null, expected struct ParticleParameters"},
      {"false", "invalid type: boolean `false`, expected struct ParticleParameters"},
      {R"("p")", "invalid type: string \"p\", expected struct ParticleParameters"},
  };
  // When density and angle are both bad, the table expects the error for angle, although density
  // comes first in the input and in the record.
  record_cases::run<R>(cases, parse_particle_parameters, owned);
}

}  // namespace
