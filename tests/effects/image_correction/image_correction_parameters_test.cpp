/*
 * Checks how JSON text becomes an image-correction record. Each table row pairs a JSON text with
 * either an expected error text or a check on the record that was read, and the shared runner is
 * given the table together with the parser. One table covers the record as a whole, one the colour
 * sub-records, and one the mixer, balance and shadows sub-records. The last two tests call the
 * sub-record readers directly and ask whether a record can run resident. Most sub-records fill
 * absent fields from defaults, while curve points and mixer outputs demand a value for each field.
 */
#include "effects/image_correction/image_correction_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

using IC = ImageCorrectionParameters;

// The identity curve is a straight line from (0, 0) to (255, 255) on the rgb channel. The size is
// asserted before the points are indexed, so a wrong count ends this helper instead of reading
// past the vector. A failed ASSERT leaves only the helper; the test that called it goes on.
void expect_default_curve(const CurvesParameters& c) {
  EXPECT_EQ(c.channel, CurvesChannel::rgb);
  ASSERT_EQ(c.points.size(), 2u);
  EXPECT_EQ(c.points[0].x, 0.0f);
  EXPECT_EQ(c.points[0].y, 0.0f);
  EXPECT_EQ(c.points[1].x, 255.0f);
  EXPECT_EQ(c.points[1].y, 255.0f);
}

// The default must be the same by both routes: from the function that builds it and from a record
// whose JSON has no curves key. The key used here names no field of the record, so it is ignored
// and does not fail the read.
TEST(ImageCorrectionParameters, CurvesDefault) {
  expect_default_curve(default_curves_parameters());
  auto read = parse_image_correction_parameters(qj::parse(R"({"brightness": 3})").value());
  ASSERT_TRUE(read);
  EXPECT_EQ(qj::to_text(read->curves), qj::to_text(default_curves_parameters()));
}

TEST(ImageCorrectionParameters, WholeRecordTable) {
  // Taken once and captured by reference below, so each row that should yield defaults is compared
  // with one and the same text.
  const std::string defaults = record_cases::defaults_text<IC>();
  auto all_defaults = [&](const IC& r) {
    EXPECT_EQ(qj::to_text(r), defaults);
    // Comparing two texts shows only that they agree. The literal numbers from here on pin the
    // default values themselves, so changing a default needs a matching edit here.
    expect_default_curve(r.curves);
    EXPECT_EQ(r.blackAndWhite.reds, 40.0f);
    EXPECT_EQ(r.blackAndWhite.magentas, 80.0f);
    EXPECT_EQ(r.channelMixer.outputMono.red, 40.0f);
    EXPECT_EQ(r.channelMixer.outputMono.blue, 20.0f);
    EXPECT_EQ(r.channelMixer.outputGreen.green, 100.0f);
    EXPECT_EQ(r.photoFilter.tintRed, 234);
    EXPECT_EQ(r.photoFilter.tintGreen, 159);
    EXPECT_EQ(r.photoFilter.tintBlue, 62);
    EXPECT_TRUE(r.colorBalance.preserveLuminosity);
  };
  // The first rows show what counts as absent: an empty object, an empty array and keys that match
  // no field all give the defaults. Matching is case-sensitive, so "Exposure" does not set
  // exposure. A null is not absent: for a sub-record, a number or a list of points it is a type
  // error. When a row has several faults, only one is reported.
  std::vector<Case<IC>> cases = {
      {"{}", "", all_defaults},
      {"[]", "", all_defaults},
      {R"({"rLevels": 3, "Exposure": {"exposure": 2}})", "", all_defaults},
      // The preview set leaves the other seven sub-records at their defaults.
      {R"({"exposure": {"exposure": 0.5}, "levels": {"gamma": 1.2}, "brightnessContrast": {"contrast": 10},
          "hueSaturation": {"hue": 15}, "vibrance": {"vibrance": 20}})",
       "",
       [](const IC& r) {
         EXPECT_EQ(r.exposure.exposure, 0.5f);
         // 1.2 has no exact binary form, so equality holds only if the reader arrives at the same
         // nearest float as the literal.
         EXPECT_EQ(r.levels.gamma, 1.2f);
         EXPECT_EQ(r.brightnessContrast.contrast, 10.0f);
         EXPECT_EQ(r.hueSaturation.hue, 15.0f);
         EXPECT_EQ(r.vibrance.vibrance, 20.0f);
         expect_default_curve(r.curves);
         EXPECT_EQ(qj::to_text(r.channelMixer), qj::to_text(ChannelMixerParameters{}));
         EXPECT_EQ(qj::to_text(r.photoFilter), qj::to_text(PhotoFilterParameters{}));
       }},
      {R"({"levels": {"inBlack": 12.5}})", "",
       [](const IC& r) {
         // A fraction in an integer level is rounded, with the half going up: 12.5 becomes 13,
         // where truncation or rounding half to even would give 12. The fields not named in the
         // object keep their defaults.
         EXPECT_EQ(r.levels.inBlack, 13);
         EXPECT_EQ(r.levels.inWhite, 255);
         EXPECT_EQ(r.levels.gamma, 1.0f);
         EXPECT_EQ(r.levels.outBlack, 0);
         EXPECT_EQ(r.levels.outWhite, 255);
         EXPECT_EQ(r.levels.channel, LevelsChannel::rgb);
       }},
      {R"({"levels": {"inWhite": 300, "outBlack": -4, "gamma": 0}})", "",
       [](const IC& r) {
         // Integer levels are clamped to 0..255 instead of being refused: 300 becomes 255 and -4
         // becomes 0. The float gamma is stored as given, even at 0, so whoever uses it can't
         // assume a positive value from a successful read.
         EXPECT_EQ(r.levels.inWhite, 255);
         EXPECT_EQ(r.levels.outBlack, 0);
         EXPECT_EQ(r.levels.gamma, 0.0f);
       }},
      {R"({"levels": {"inBlack": "10"}})", "expected numeric value"},
      {R"({"levels": {"inBlack": null}})", "expected numeric value"},
      {R"({"levels": {"channel": "l"}})",
       "unknown variant `l`, expected one of `rgb`, `r`, `g`, `b`"},
      {R"({"curves": {"channel": "l"}})", "",
       [](const IC& r) { EXPECT_EQ(r.curves.channel, CurvesChannel::l); }},
      {R"({"curves": {"channel": {"g": null}}})", "",
       [](const IC& r) { EXPECT_EQ(r.curves.channel, CurvesChannel::g); }},
      {R"({"curves": {"channel": "L"}})",
       "unknown variant `L`, expected one of `rgb`, `r`, `g`, `b`, `l`"},
      {R"({"curves": {"channel": 1}})", "invalid type: integer `1`, expected string or map"},
      {R"({"curves": {"channel": {}}})", "invalid value: map, expected map with a single key"},
      {R"({"curves": {"channel": {"r": 0}}})", "invalid type: integer `0`, expected unit"},
      {R"({"levels": ["r", 10, 245, 1.2, 0, 255]})", "",
       [](const IC& r) {
         // An array is read by position, in the order channel, inBlack, inWhite, gamma, outBlack,
         // outWhite. That order is part of the input format, so reordering the fields would change
         // what existing arrays mean. A seventh element is an error, not ignored.
         EXPECT_EQ(r.levels.channel, LevelsChannel::r);
         EXPECT_EQ(r.levels.inBlack, 10);
         EXPECT_EQ(r.levels.inWhite, 245);
         EXPECT_EQ(r.levels.gamma, 1.2f);
         EXPECT_EQ(r.levels.outWhite, 255);
       }},
      {R"({"levels": ["r", 10, 245, 1.2, 0, 255, 1]})",
       "invalid length 7, expected fewer elements in array"},
      {R"({"exposure": [1.5, 10]})", "",
       [](const IC& r) {
         // Two elements fill this sub-record completely: exposure first, then offset. The next row
         // adds a third element and is refused.
         EXPECT_EQ(r.exposure.exposure, 1.5f);
         EXPECT_EQ(r.exposure.offset, 10.0f);
       }},
      {R"({"exposure": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"exposure": null})", "invalid type: null, expected struct ExposureParameters"},
      {R"({"exposure": {"exposure": "1"}})", "invalid type: string \"1\", expected f32"},
      {R"({"brightnessContrast": true})",
       "invalid type: boolean `true`, expected struct BrightnessContrastParameters"},
      {R"({"curves": {"points": []}})", "",
       [](const IC& r) { EXPECT_TRUE(r.curves.points.empty()); }},
      {R"({"curves": {"points": [[0, 0], {"y": 200, "x": 128}, [255, 255]]}})", "",
       [](const IC& r) {
         // One list may mix points written as arrays with points written as objects, and the key
         // order inside an object does not matter: {"y": 200, "x": 128} is the point (128, 200).
         // Unlike the sub-records, a point has no defaults, so [10] and {"x": 1} both fail for
         // want of y.
         ASSERT_EQ(r.curves.points.size(), 3u);
         EXPECT_EQ(r.curves.points[1].x, 128.0f);
         EXPECT_EQ(r.curves.points[1].y, 200.0f);
       }},
      {R"({"curves": {"points": [[255, 255], [0, 0]]}})", "",
       [](const IC& r) {
         // Points keep the order in which they were written; the reader does not sort them. The
         // two end points of the identity curve in reverse order are therefore accepted, yet do
         // not count as the identity.
         ASSERT_EQ(r.curves.points.size(), 2u);
         EXPECT_EQ(r.curves.points[0].x, 255.0f);
         EXPECT_FALSE(curves_are_identity(r.curves));
       }},
      {R"({"curves": {"points": [[10]]}})",
       "invalid length 1, expected struct CurvePoint with 2 elements"},
      {R"({"curves": {"points": [[10, 1, 2]]}})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"curves": {"points": [{"y": 1}]}})", "missing field `x`"},
      {R"({"curves": {"points": [{}]}})", "missing field `x`"},
      {R"({"curves": {"points": [{"x": 1}]}})", "missing field `y`"},
      {R"({"curves": {"points": null}})", "invalid type: null, expected a sequence"},
      {R"({"curves": {"points": "x"}})", "invalid type: string \"x\", expected a sequence"},
      {R"({"curves": {"pointsR": [[0, 10]]}})", "",
       [](const IC& r) { expect_default_curve(r.curves); }},
      {"[{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]",
       "invalid length 13, expected fewer elements in array"},
      {"[[2]]", "", [](const IC& r) { EXPECT_EQ(r.exposure.exposure, 2.0f); }},
      {"null", "invalid type: null, expected struct ImageCorrectionParameters"},
      {R"("abc")", "invalid type: string \"abc\", expected struct ImageCorrectionParameters"},
      {"5", "invalid type: integer `5`, expected struct ImageCorrectionParameters"},
      // Two offending members: the one whose key sorts first is reported.
      {R"({"vibrance": null, "levels": null})",
       "invalid type: null, expected struct LevelsParameters"},
  };
  run<IC>(cases, parse_image_correction_parameters, parse_image_correction_parameters);
}

// Integer tints and float fields fail with different words. A string in a tint gives "expected
// numeric value", while a null in a float field gives "invalid type: null, expected f32". Keys
// differing only in case are ignored here too, so "Reds" neither overrides reds nor clashes with
// it as a duplicate.
TEST(ImageCorrectionParameters, ColourSubRecordTable) {
  std::vector<Case<IC>> cases = {
      {R"({"blackAndWhite": []})", "",
       [](const IC& r) {
         // An empty array is a valid positional form with no elements given, so it equals the
         // defaults, whereas null in the same place is an error.
         EXPECT_EQ(qj::to_text(r.blackAndWhite), qj::to_text(BlackAndWhiteParameters{}));
       }},
      {R"({"blackAndWhite": null})", "invalid type: null, expected struct BlackAndWhiteParameters"},
      {R"({"blackAndWhite": [1,2,3,4,5,6,7,8,9,10,11]})",
       "invalid length 11, expected fewer elements in array"},
      {R"({"blackAndWhite": [1, 2, 3]})", "",
       [](const IC& r) {
         // A short array sets only the leading fields. Here reds and greens come from elements one
         // and three, while cyans and magentas keep their defaults of 60 and 80.
         EXPECT_EQ(r.blackAndWhite.reds, 1.0f);
         EXPECT_EQ(r.blackAndWhite.greens, 3.0f);
         EXPECT_EQ(r.blackAndWhite.cyans, 60.0f);
         EXPECT_EQ(r.blackAndWhite.magentas, 80.0f);
       }},
      {R"({"blackAndWhite": {"tintRed": 300, "tintGreen": -5, "tintBlue": 12.5}})", "",
       [](const IC& r) {
         // The tints follow the same clamping and rounding as the levels: 300 gives 255, -5 gives
         // 0 and 12.5 gives 13, while 12.4 in the next row gives 12.
         EXPECT_EQ(r.blackAndWhite.tintRed, 255);
         EXPECT_EQ(r.blackAndWhite.tintGreen, 0);
         EXPECT_EQ(r.blackAndWhite.tintBlue, 13);
       }},
      {R"({"blackAndWhite": {"tintBlue": 12.4}})", "",
       [](const IC& r) { EXPECT_EQ(r.blackAndWhite.tintBlue, 12); }},
      {R"({"blackAndWhite": {"tintRed": "12"}})", "expected numeric value"},
      {R"({"blackAndWhite": {"reds": null}})", "invalid type: null, expected f32"},
      {R"({"blackAndWhite": {"reds": 10, "Reds": 3}})", "",
       [](const IC& r) { EXPECT_EQ(r.blackAndWhite.reds, 10.0f); }},
      {R"({"blackAndWhite": {"Reds": 3}})", "",
       [](const IC& r) { EXPECT_EQ(r.blackAndWhite.reds, 40.0f); }},
      {R"({"selectiveColor": {"reds": {"cyan": 10}}})", "",
       [](const IC& r) {
         // Defaults apply at each depth: naming one field of one band leaves the rest of that band
         // at 0 and the other bands untouched.
         EXPECT_EQ(r.selectiveColor.reds.cyan, 10.0f);
         EXPECT_EQ(r.selectiveColor.reds.black, 0.0f);
         EXPECT_EQ(qj::to_text(r.selectiveColor.blacks), qj::to_text(SelectiveBand{}));
       }},
      {R"({"selectiveColor": {"reds": [1, 2, 3, 4]}})", "",
       [](const IC& r) {
         EXPECT_EQ(r.selectiveColor.reds.magenta, 2.0f);
         EXPECT_EQ(r.selectiveColor.reds.black, 4.0f);
       }},
      {R"({"selectiveColor": {"reds": null}})",
       "invalid type: null, expected struct SelectiveBand"},
      {R"({"selectiveColor": {"reds": [1, 2, 3, 4, 5]}})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"selectiveColor": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}]})",
       "invalid length 10, expected fewer elements in array"},
      {R"({"hueSaturation": ["reds", 10, 20, 30]})", "",
       [](const IC& r) {
         // The band is the first positional element. An enum may be written as its name or as an
         // object with that name as its single key and null as its value; {"reds": 1} and {} are
         // both refused. Names are case-sensitive, and the error for an unknown one lists the
         // accepted names in order.
         EXPECT_EQ(r.hueSaturation.band, HueSaturationBand::reds);
         EXPECT_EQ(r.hueSaturation.hue, 10.0f);
         EXPECT_EQ(r.hueSaturation.saturation, 20.0f);
         EXPECT_EQ(r.hueSaturation.lightness, 30.0f);
       }},
      {R"({"hueSaturation": {"band": {"reds": null}}})", "",
       [](const IC& r) { EXPECT_EQ(r.hueSaturation.band, HueSaturationBand::reds); }},
      {R"({"hueSaturation": {"band": {"reds": 1}}})", "invalid type: integer `1`, expected unit"},
      {R"({"hueSaturation": {"band": null}})", "invalid type: null, expected string or map"},
      {R"({"hueSaturation": {"band": {}}})", "invalid value: map, expected map with a single key"},
      {R"({"hueSaturation": {"band": "Reds"}})",
       "unknown variant `Reds`, expected one of `master`, `reds`, `yellows`, `greens`, `cyans`, "
       "`blues`, "
       "`magentas`"},
      {R"({"vibrance": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"photoFilter": {"preserveLuminosity": 1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"photoFilter": {}})", "",
       [](const IC& r) {
         // These defaults are not zero, so an empty object must keep the initial tint of 234, 159,
         // 62 and the true flag instead of clearing them.
         EXPECT_EQ(r.photoFilter.tintRed, 234);
         EXPECT_EQ(r.photoFilter.tintGreen, 159);
         EXPECT_EQ(r.photoFilter.tintBlue, 62);
         EXPECT_EQ(r.photoFilter.density, 0.0f);
         EXPECT_TRUE(r.photoFilter.preserveLuminosity);
       }},
      {R"({"photoFilter": [1, 2, 3, 4, true, 6]})",
       "invalid length 6, expected fewer elements in array"},
  };
  run<IC>(cases, parse_image_correction_parameters, parse_image_correction_parameters);
}

// Two kinds of nested struct meet here. A mixer output must be complete, so {"red": 120} fails on
// green although each output has a default when its key is absent. A colour balance band may be
// partial. Float fields are not limited on reading: a shadows value of 250 stays 250.
TEST(ImageCorrectionParameters, MixerBalanceShadowsTable) {
  std::vector<Case<IC>> cases = {
      {R"({"channelMixer": {}, "colorBalance": {}, "shadowsHighlights": {}})", "",
       [](const IC& r) {
         const auto& m = r.channelMixer;
         EXPECT_FALSE(m.monochrome);
         // By default each coloured output passes its own channel at 100. The mono output weighs
         // red, green and blue at 40, 40 and 20, which add up to 100, with a constant of 0.
         EXPECT_EQ(m.outputRed.red, 100.0f);
         EXPECT_EQ(m.outputBlue.blue, 100.0f);
         EXPECT_EQ(m.outputMono.green, 40.0f);
         EXPECT_EQ(m.outputMono.constant, 0.0f);
         EXPECT_EQ(r.colorBalance.midtones.cyanRed, 0.0f);
         EXPECT_TRUE(r.colorBalance.preserveLuminosity);
         EXPECT_EQ(r.shadowsHighlights.shadows, 0.0f);
       }},
      {R"({"channelMixer": {"outputRed": {"red": 120}}})", "missing field `green`"},
      {R"({"channelMixer": {"outputRed": {}}})", "missing field `red`"},
      {R"({"channelMixer": {"outputRed": [120, 0, 0, 0]}})", "",
       [](const IC& r) {
         // An output given in full replaces only that output; the green one still has its default
         // of 100.
         EXPECT_EQ(r.channelMixer.outputRed.red, 120.0f);
         EXPECT_EQ(r.channelMixer.outputGreen.green, 100.0f);
       }},
      {R"({"channelMixer": [true]})", "",
       [](const IC& r) {
         // The monochrome flag is the first positional element, and the outputs follow it.
         // Elements are read before surplus ones are noticed: the six-element array further down
         // reports the missing red of its first {} and not its length.
         EXPECT_TRUE(r.channelMixer.monochrome);
         EXPECT_EQ(r.channelMixer.outputMono.red, 40.0f);
       }},
      {R"({"channelMixer": {"outputMono": [50, 50]}})",
       "invalid length 2, expected struct ChannelMixerOutput with 4 elements"},
      {R"({"channelMixer": {"outputMono": [50, 50, 0, 0, 1]}})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"channelMixer": {"outputMono": null}})",
       "invalid type: null, expected struct ChannelMixerOutput"},
      {R"({"channelMixer": {"monochrome": 1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"channelMixer": null})", "invalid type: null, expected struct ChannelMixerParameters"},
      {R"({"channelMixer": [false, {}, {}, {}, {}, 1]})", "missing field `red`"},
      {R"({"colorBalance": {"shadows": {"cyanRed": 10}}})", "",
       [](const IC& r) {
         // A partial band is filled with zeros, and the flag beside it stays true although the
         // object does not mention it.
         EXPECT_EQ(r.colorBalance.shadows.cyanRed, 10.0f);
         EXPECT_EQ(r.colorBalance.shadows.magentaGreen, 0.0f);
         EXPECT_EQ(r.colorBalance.highlights.yellowBlue, 0.0f);
         EXPECT_TRUE(r.colorBalance.preserveLuminosity);
       }},
      {R"({"colorBalance": {"preserveLuminosity": null}})",
       "invalid type: null, expected a boolean"},
      {R"({"colorBalance": [{}, {}, {}, true, 1]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"colorBalance": [0]})", "invalid type: integer `0`, expected struct ColorBalanceBand"},
      {R"({"colorBalance": [[1, 2, 3, 4]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"shadowsHighlights": {"shadows": 250}})", "",
       [](const IC& r) { EXPECT_EQ(r.shadowsHighlights.shadows, 250.0f); }},
      {R"({"shadowsHighlights": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"shadowsHighlights": "x"})",
       "invalid type: string \"x\", expected struct ShadowsHighlightsParameters"},
  };
  run<IC>(cases, parse_image_correction_parameters, parse_image_correction_parameters);
}

TEST(ImageCorrectionParameters, SubRecordReadersAgreeWithTheWholeRecord) {
  // A sub-record read alone gives what the whole record holds for it.
  auto v = *qj::parse(R"({"outputMono": [50, 50]})");
  // Error texts carry no path to the failing field. The same words therefore come back whether the
  // output is read through the mixer or on its own, as the next check shows.
  EXPECT_EQ(parse_channel_mixer_parameters(v).error(),
            "invalid length 2, expected struct ChannelMixerOutput with 4 elements");
  EXPECT_EQ(parse_channel_mixer_output(*qj::parse("[1, 2]")).error(),
            "invalid length 2, expected struct ChannelMixerOutput with 4 elements");
  EXPECT_EQ(parse_channel_mixer_parameters(*qj::parse("null")).error(),
            "invalid type: null, expected struct ChannelMixerParameters");
  EXPECT_EQ(parse_hue_saturation_band(*qj::parse(R"("blues")")).value(), HueSaturationBand::blues);
  // The stand-alone reader rounds as the whole-record reader does: 254.5 becomes 255.
  auto levels = parse_levels_parameters(*qj::parse(R"({"outWhite": 254.5})"));
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->outWhite, 255);
}

// The answer is yes only if the record can be read and its curve is the identity; an unreadable
// record yields false, not an error.
TEST(ImageCorrectionParameters, ResidencyNeedsAReadableRecordAndTheIdentityCurve) {
  EXPECT_TRUE(image_correction_can_run_resident(*qj::parse("{}")));
  // The end points may be off by a small tolerance: 0.0005 passes at both ends here, while 0.01 is
  // refused below. The channel plays no part, since l passes as well.
  EXPECT_TRUE(image_correction_can_run_resident(*qj::parse(R"({"curves": {"channel": "l",
      "points": [[0.0005, 0], [255, 254.9995]]}})")));
  // The middle point lifts 128 to 140, so correct end points alone are not enough.
  EXPECT_FALSE(image_correction_can_run_resident(
      *qj::parse(R"({"curves": {"points": [[0, 0], [128, 140], [255, 255]]}})")));
  EXPECT_FALSE(image_correction_can_run_resident(
      *qj::parse(R"({"curves": {"points": [[0, 0.01], [255, 255]]}})")));
  // An empty list of points reads without error but is not the identity curve, so the result is
  // still false.
  EXPECT_FALSE(image_correction_can_run_resident(*qj::parse(R"({"curves": {"points": []}})")));
  EXPECT_FALSE(image_correction_can_run_resident(*qj::parse(R"({"exposure": null})")));
}

}  // namespace
