/*
 * Checks how JSON text becomes a ModulationParameters record, in object and in positional array
 * form, and which message a bad input gives. One table pairs an input with an expected error or,
 * where the error text is empty, with a check on the parsed record. The table goes to a shared
 * runner together with two readers, the parse function and a wrapper that consumes a JSON value,
 * so both are held to the same defaults, alias and wording.
 */
#include "effects/modulation/modulation_parameters.h"

#include <gtest/gtest.h>

#include <array>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = ModulationParameters;
using Rgba = std::array<uint8_t, 4>;

// Moves the value on so that from_value may consume it; a caller must not count on the value's
// contents afterwards.
std::expected<R, std::string> owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

// Compares exactly, so a changed default fails here. The fields stand in the positional order of
// the array form: lineCount is element 0 and rgbChromaOffset element 26.
void expect_defaults(const R& p) {
  EXPECT_EQ(p.lineCount, 2.4f);
  EXPECT_EQ(p.lineDensity, 0.3f);
  EXPECT_EQ(p.warpStrength, 0.9f);
  EXPECT_EQ(p.phase, 0.0f);
  EXPECT_EQ(p.phaseScale, 1.0f);
  EXPECT_EQ(p.lineAngle, 70.0f);
  EXPECT_EQ(p.scanDirection, 70.0f);
  EXPECT_EQ(p.lineSharpness, 6.0f);
  EXPECT_EQ(p.carrierShape, ModulationCarrierShape::pixels);
  EXPECT_EQ(p.broadcastMode, ModulationBroadcastMode::linear);
  EXPECT_EQ(p.centerX, 0.5f);
  EXPECT_EQ(p.centerY, 0.5f);
  EXPECT_EQ(p.pixelsPerLine, 112.0f);
  EXPECT_EQ(p.pixelSize, 0.5f);
  EXPECT_EQ(p.pixelSizeUnit, "%");
  EXPECT_EQ(p.lumaFloor, 0.02f);
  EXPECT_FALSE(p.maskToAlpha);
  EXPECT_EQ(p.colorMode, ModulationColorMode::gradient_palette);
  EXPECT_EQ(p.palette, "risoInkTealPinkYellow");
  EXPECT_TRUE(p.stops.empty());
  EXPECT_EQ(p.colorSource, ModulationColorSource::luma);
  EXPECT_EQ(p.lineColor, (Rgba{235, 238, 255, 255}));
  EXPECT_EQ(p.backgroundColor, (Rgba{5, 7, 18, 255}));
  EXPECT_EQ(p.colorPhase, 0.0f);
  EXPECT_EQ(p.colorScale, 1.0f);
  EXPECT_EQ(p.colorContrast, 0.8f);
  EXPECT_EQ(p.rgbChromaOffset, 0.0f);
}

// One element for each of the 27 fields, all different from their defaults, so a checked element
// that was skipped cannot pass as read.
const char* full27 =
    R"([3,0.5,1,0.25,2,45,90,4,"segments","radial",0.1,0.9,64,1,"px",0.1,true,"duotone",)"
    R"("viridis",[[0,"#000"]],"carrier",[255,0,0,128],[0,0,0,0],0.5,2,0.3,1.5])";

TEST(ModulationParameters, Cases) {
  std::string full28(full27);
  // Turns the closing bracket into a comma and appends one more element, which makes the shortest
  // array that is too long: 28 elements for 27 fields.
  full28.back() = ',';
  full28 += "0]";
  // Key names are case-sensitive, and unknown keys are ignored. Some rows fix which of two errors
  // wins: a repeated phaseScale is reported before its value is read, so "x" there still gives the
  // duplicate message, while a bad value under the first key fails at once. [256,0,0] is reported
  // for the 256 and not for its length of 3. With lineCount and backgroundColor both bad, the
  // message is about backgroundColor although it is written second.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"LineCount":1,"phasescale":2})", "", expect_defaults},
      {R"({"animationSpeed":2})", "",
       [](const R& p) {
         // animationSpeed is a second name for phaseScale, which is why giving both counts as a
         // duplicate field.
         EXPECT_EQ(p.phaseScale, 2.0f);
         EXPECT_EQ(p.lineCount, 2.4f);
       }},
      {R"({"phaseScale":3})", "", [](const R& p) { EXPECT_EQ(p.phaseScale, 3.0f); }},
      {R"([3,0.5,1])", "",
       [](const R& p) {
         // The third element lands in warpStrength, not phase, because lineDensity takes the
         // second; fields past the end of a short array keep their defaults.
         EXPECT_EQ(p.lineCount, 3.0f);
         EXPECT_EQ(p.warpStrength, 1.0f);
         EXPECT_EQ(p.phase, 0.0f);
         EXPECT_EQ(p.palette, "risoInkTealPinkYellow");
       }},
      {full27, "",
       [](const R& p) {
         EXPECT_EQ(p.carrierShape, ModulationCarrierShape::segments);
         EXPECT_EQ(p.broadcastMode, ModulationBroadcastMode::radial);
         EXPECT_TRUE(p.maskToAlpha);
         EXPECT_EQ(p.colorMode, ModulationColorMode::duotone);
         ASSERT_EQ(p.stops.size(), 1u);
         EXPECT_EQ(p.colorSource, ModulationColorSource::carrier);
         EXPECT_EQ(p.lineColor, (Rgba{255, 0, 0, 128}));
         EXPECT_EQ(p.backgroundColor, (Rgba{0, 0, 0, 0}));
         EXPECT_EQ(p.rgbChromaOffset, 1.5f);
       }},
      {full28, "invalid length 28, expected fewer elements in array"},
      {R"({"carrierShape":{"segments":null},"colorSource":"lineMask","colorMode":"gradientPalette"})",
       "",
       [](const R& p) {
         // An enum value may also be written as a map with the variant as its single key and null
         // as its value.
         EXPECT_EQ(p.carrierShape, ModulationCarrierShape::segments);
         EXPECT_EQ(p.colorSource, ModulationColorSource::line_mask);
       }},
      {R"({"lineCount":3})", "", [](const R& p) { EXPECT_EQ(p.lineCount, 3.0f); }},
      {R"({"stops":[]})", "", [](const R& p) { EXPECT_TRUE(p.stops.empty()); }},
      {R"({"animationSpeed":2,"phaseScale":3})", "duplicate field `phaseScale`"},
      {R"({"animationSpeed":2,"phaseScale":"x"})", "duplicate field `phaseScale`"},
      {R"({"animationSpeed":"x","phaseScale":3})", "invalid type: string \"x\", expected f32"},
      {R"({"carrierShape":"Segments"})",
       "unknown variant `Segments`, expected one of `lines`, `pixels`, `segments`"},
      {R"({"broadcastMode":"spiral"})", "unknown variant `spiral`, expected `linear` or `radial`"},
      {R"({"colorMode":"mono"})",
       "unknown variant `mono`, expected `duotone` or `gradientPalette`"},
      {R"({"colorSource":"hue"})",
       "unknown variant `hue`, expected one of `luma`, `lineMask`, `scan`, `carrier`"},
      {R"({"colorMode":{"duotone":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"colorSource":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"broadcastMode":{"linear":null,"radial":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"lineColor":[255,0,0]})", "invalid length 3, expected an array of length 4"},
      {R"({"lineColor":[255,0,0,0,0]})", "invalid length 5, expected fewer elements in array"},
      {R"({"lineColor":[256,0,0]})", "invalid value: integer `256`, expected u8"},
      {R"({"backgroundColor":[300,0,0,0]})", "invalid value: integer `300`, expected u8"},
      {R"({"lineColor":[255.0,0,0,0]})", "invalid type: floating point `255.0`, expected u8"},
      {R"({"lineColor":"#ffffff"})",
       "invalid type: string \"#ffffff\", expected an array of length 4"},
      {R"({"lineColor":[0,0,0,null]})", "invalid type: null, expected u8"},
      {R"({"lineCount":null})", "invalid type: null, expected f32"},
      {R"({"pixelSizeUnit":1})", "invalid type: integer `1`, expected a string"},
      {R"({"maskToAlpha":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"stops":null})", "invalid type: null, expected a sequence"},
      {R"({"stops":{}})", "invalid type: map, expected a sequence"},
      {R"({"stops":[true]})", "invalid type: boolean `true`, expected struct ColorStop"},
      {R"({"lineCount":"x","backgroundColor":"y"})",
       "invalid type: string \"y\", expected an array of length 4"},
      {"null", "invalid type: null, expected struct ModulationParameters"},
      {"2.5", "invalid type: floating point `2.5`, expected struct ModulationParameters"},
  };
  record_cases::run<R>(cases, parse_modulation_parameters, owned);
}

}  // namespace
