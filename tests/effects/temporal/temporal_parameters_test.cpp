/*
 * Turns JSON into temporal effect records and checks both what is stored and the exact wording of
 * refusals. One test gives the parsers input that sets no known field and compares the record,
 * written back as text, with a literal. The tests after it pass tables of cases to `run`, where a
 * case holds the JSON, the expected error (empty when the parse must succeed) and, for some, a
 * check on the record. The last test leaves JSON aside and compares the motion trails key lookup
 * with the field list that `describe` reports. The tests share no state, so they can run in any
 * order.
 */
#include "effects/temporal/temporal_parameters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

// T is named explicitly at the calls, and the reader must produce that same record type. Comparing
// whole text rather than single members means that a new, renamed or reordered field shows up here
// as a changed string.
template <class T>
void expect_defaults_from_empty_forms(record_cases::BorrowedReader<T> reader,
                                      const std::string& expected_text) {
  // An object without keys, an array without elements, and an object with only unknown keys must
  // give the same record. None of the three keys in the last form belongs to a record tested here,
  // and one holds an array, so skipping an unknown key has to work for nested values too.
  for (const char* json : {"{}", "[]", R"({"speed": 3, "effectType": "x", "extra": [1, 2]})"}) {
    SCOPED_TRACE(json);
    auto r = reader(*qj::parse(json));
    // A failed ASSERT leaves only this helper, not the calling test, so the remaining records are
    // still checked after one parser fails.
    ASSERT_TRUE(r) << r.error();
    // The text also shows the number type of a field: a float default is written with a fraction,
    // as in 4.0, and an integer default without one, as in 8.
    EXPECT_EQ(qj::to_text(*r), expected_text);
  }
}

// The key order in these literals is also the order in which the array form fills the fields,
// which the tables below rely on when they count elements.
TEST(TemporalParameters, DefaultsOfEveryRecord) {
  expect_defaults_from_empty_forms<TemporalFeedbackWarpParameters>(
      parse_temporal_feedback_warp_parameters,
      R"({"warpMode":"radial","feedback":0.72,"zoom":1.015,"rotation":0.0,"offsetX":0.0,"offsetXUnit":"%",)"
      R"("offsetY":0.0,"offsetYUnit":"%","linearDistance":4.0,"linearDistanceUnit":"%","angle":0.0,)"
      R"("decay":0.96,"mix":1.0,"usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalRgbDelayParameters>(
      parse_temporal_rgb_delay_parameters,
      R"({"redLag":0.0,"greenLag":0.45,"blueLag":0.85,"shiftX":0.0,"shiftXUnit":"%","shiftY":0.0,)"
      R"("shiftYUnit":"%","usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalPixelSmearParameters>(
      parse_temporal_pixel_smear_parameters,
      R"({"threshold":0.08,"distance":4.0,"distanceUnit":"%","angle":0.0,"strength":0.75,"decay":0.96,)"
      R"("usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalFreezeHoldoutParameters>(
      parse_temporal_freeze_holdout_parameters,
      R"({"threshold":0.06,"hold":0.85,"refresh":0.0,"decay":0.96,"invert":false,"usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalSlitScanParameters>(
      parse_temporal_slit_scan_parameters,
      R"({"orientation":"horizontal","position":0.5,"width":0.18,"softness":0.08,"phase":0.0,"blend":1.0,)"
      R"("usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalDifferenceParameters>(
      parse_temporal_difference_parameters,
      R"({"threshold":0.08,"gain":4.0,"blend":1.0,"colorize":true,"invert":false,"usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalPixelSortParameters>(
      parse_temporal_pixel_sort_parameters,
      R"({"threshold":0.12,"interval":8.0,"intervalUnit":"%","direction":"horizontal","amount":1.0,)"
      R"("reverse":false,"usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalLongExposureParameters>(
      parse_temporal_long_exposure_parameters,
      R"({"frames":8,"decay":0.86,"blend":0.75,"exposure":1.0,"mode":"average","usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalFrameEchoParameters>(
      parse_temporal_frame_echo_parameters,
      R"({"delay":3,"blend":0.75,"decay":0.86,"mode":"mix","usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalTimeShearParameters>(
      parse_temporal_time_shear_parameters,
      R"({"orientation":"vertical","depth":8,"amount":1.0,"phase":0.0,"blend":0.75,"usesTemporalFrames":true})");
  expect_defaults_from_empty_forms<TemporalPhosphorPersistenceParameters>(
      parse_temporal_phosphor_persistence_parameters,
      R"({"frames":8,"threshold":0.22,"decay":0.86,"intensity":0.9,"blend":0.75,"usesTemporalFrames":true})");
  // From this record on the default of `usesTemporalFrames` is false; the records above default to
  // true.
  expect_defaults_from_empty_forms<TemporalMotionTrailsParameters>(
      parse_temporal_motion_trails_parameters,
      R"({"angle":0.0,"length":8.0,"lengthUnit":"%","decay":0.85,"highlightThreshold":0.7,"knee":0.08,)"
      R"("intensity":1.0,"usesTemporalFrames":false})");
  // Same fields and defaults as the record before it, with `samples` and `blend` placed before the
  // final flag. An array for one record therefore does not fit the other: the eighth element is
  // the flag there and `samples` here.
  expect_defaults_from_empty_forms<MotionTrailsParameters>(
      parse_motion_trails_parameters,
      R"({"angle":0.0,"length":8.0,"lengthUnit":"%","decay":0.85,"highlightThreshold":0.7,"knee":0.08,)"
      R"("intensity":1.0,"samples":64,"blend":"screen","usesTemporalFrames":false})");
  expect_defaults_from_empty_forms<TemporalDataMoshParameters>(
      parse_temporal_data_mosh_parameters,
      R"({"moshBlockSize":4.0,"moshBlockSizeUnit":"%","searchRadius":2.0,"searchRadiusUnit":"%",)"
      R"("motionScale":1.0,"residualMix":0.08,"trail":0.12,"iframeRate":0.0,"seed":0,"usesTemporalFrames":false})");
}

// `linearAngle` is a second name for `angle`. Giving both is refused as a duplicate even when the
// values agree, and the message uses the name `angle` whichever key came second.
TEST(TemporalParameters, FeedbackWarpTable) {
  using R = TemporalFeedbackWarpParameters;
  // The record has 14 fields, so an array of 15 elements fails with its full length in the
  // message. A shorter array is accepted, but its elements must still match the fields by
  // position: `[1]` fails because the first field is the string `warpMode`.
  std::vector<Case<R>> cases = {
      {R"({"linearAngle": 30})", "", [](const R& r) { EXPECT_EQ(r.angle, 30.0f); }},
      {R"({"angle": 30})", "", [](const R& r) { EXPECT_EQ(r.angle, 30.0f); }},
      {R"({"angle": 30, "linearAngle": 30})", "duplicate field `angle`"},
      {R"({"rotation": 7})", "", [](const R& r) { EXPECT_EQ(r.rotation, 7.0f); }},
      {R"({"rotation": "7"})", "invalid type: string \"7\", expected f32"},
      {R"({"decay": null})", "invalid type: null, expected f32"},
      {R"({"decay": 5, "feedback": -1, "zoom": 0})", "",
       [](const R& r) {
         // The parser checks types, not ranges. A decay of 5, a negative feedback and a zero zoom
         // are stored as given, so code that uses the record can't assume a range.
         EXPECT_EQ(r.decay, 5.0f);
         EXPECT_EQ(r.feedback, -1.0f);
         EXPECT_EQ(r.zoom, 0.0f);
       }},
      {R"({"warpMode": "LINEAR"})", "", [](const R& r) { EXPECT_EQ(r.warpMode, "LINEAR"); }},
      {R"({"offsetXUnit": "px", "offsetX": -12})", "",
       [](const R& r) {
         // The unit comes before its value in this JSON, so the keys of an object need not follow
         // the declaration order.
         EXPECT_EQ(r.offsetXUnit, "px");
         EXPECT_EQ(r.offsetX, -12.0f);
       }},
      {R"({"usesTemporalFrames": false})", "",
       [](const R& r) { EXPECT_FALSE(r.usesTemporalFrames); }},
      {R"({"usesTemporalFrames": 0})", "invalid type: integer `0`, expected a boolean"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {R"(["linear", 0.5])", "",
       [](const R& r) {
         // Two elements fill the first two fields, and `zoom`, the third, keeps its default of
         // 1.015.
         EXPECT_EQ(r.warpMode, "linear");
         EXPECT_EQ(r.feedback, 0.5f);
         EXPECT_EQ(r.zoom, 1.015f);
       }},
      {R"(["radial",1,1,0,0,"%",0,"%",4,"%",0,1,1,true,1])",
       "invalid length 15, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct TemporalFeedbackWarpParameters"},
      {"true", "invalid type: boolean `true`, expected struct TemporalFeedbackWarpParameters"},
  };
  run<R>(cases, parse_temporal_feedback_warp_parameters);
}

TEST(TemporalParameters, DelaySmearFreezeTable) {
  // Eight fields, so nine elements are one too many. The integers in that array are accepted for
  // float fields; its length is what the error reports.
  std::vector<Case<TemporalRgbDelayParameters>> delay = {
      {R"([0, 0, 0, 0, "%", 0, "%", true, 1])",
       "invalid length 9, expected fewer elements in array"},
      {"[0.1, 0.2, 0.3]", "",
       [](const TemporalRgbDelayParameters& r) {
         // The f suffix matters: the field is a float, and 0.1 as a double is a different value,
         // so an exact comparison without the suffix would fail.
         EXPECT_EQ(r.redLag, 0.1f);
         EXPECT_EQ(r.blueLag, 0.3f);
         EXPECT_EQ(r.shiftX, 0.0f);
         EXPECT_EQ(r.shiftYUnit, "%");
         EXPECT_TRUE(r.usesTemporalFrames);
       }},
      {R"({"shiftXUnit": 5})", "invalid type: integer `5`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct TemporalRgbDelayParameters"},
  };
  run<TemporalRgbDelayParameters>(delay, parse_temporal_rgb_delay_parameters);
  // Seven fields, so the eighth element is refused. A boolean is not taken as a number: `true` for
  // `strength` is a type error, not 1.
  std::vector<Case<TemporalPixelSmearParameters>> smear = {
      {R"({"distance": -3, "distanceUnit": "px"})", "",
       [](const TemporalPixelSmearParameters& r) {
         // A negative distance keeps its sign, and the unit is stored beside it as text without
         // converting the value.
         EXPECT_EQ(r.distance, -3.0f);
         EXPECT_EQ(r.distanceUnit, "px");
       }},
      {R"({"strength": true})", "invalid type: boolean `true`, expected f32"},
      {"[1,2,\"%\",4,5,6,true,8]", "invalid length 8, expected fewer elements in array"},
  };
  run<TemporalPixelSmearParameters>(smear, parse_temporal_pixel_smear_parameters);
  // When the root is neither an object nor an array, the error names the record type instead of a
  // field type.
  std::vector<Case<TemporalFreezeHoldoutParameters>> freeze = {
      {R"({"invert": true, "hold": 2})", "",
       [](const TemporalFreezeHoldoutParameters& r) {
         EXPECT_TRUE(r.invert);
         EXPECT_EQ(r.hold, 2.0f);
       }},
      {R"({"invert": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"("x")", "invalid type: string \"x\", expected struct TemporalFreezeHoldoutParameters"},
  };
  run<TemporalFreezeHoldoutParameters>(freeze, parse_temporal_freeze_holdout_parameters);
}

TEST(TemporalParameters, SlitDifferenceSortTable) {
  std::vector<Case<TemporalSlitScanParameters>> slit = {
      {R"({"orientation": "Vertical", "position": 1.75, "phase": -3})", "",
       [](const TemporalSlitScanParameters& r) {
         // The spelling is kept: "Vertical" is not lowered to "vertical", so whoever compares
         // orientations has to deal with case. Position 1.75 and phase -3 are not wrapped or
         // clamped either.
         EXPECT_EQ(r.orientation, "Vertical");
         EXPECT_EQ(r.position, 1.75f);
         EXPECT_EQ(r.phase, -3.0f);
       }},
      {R"(["vertical"])", "",
       [](const TemporalSlitScanParameters& r) { EXPECT_EQ(r.orientation, "vertical"); }},
      {"[\"a\",1,2,3,4,5,true,1]", "invalid length 8, expected fewer elements in array"},
  };
  run<TemporalSlitScanParameters>(slit, parse_temporal_slit_scan_parameters);
  // `["vertical"]` is valid for the slit scan above, whose first field is a string, but fails here
  // because the first field is the number `threshold`.
  std::vector<Case<TemporalDifferenceParameters>> diff = {
      {R"(["vertical"])", "invalid type: string \"vertical\", expected f32"},
      {R"({"colorize": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"gain": -2})", "",
       [](const TemporalDifferenceParameters& r) { EXPECT_EQ(r.gain, -2.0f); }},
  };
  run<TemporalDifferenceParameters>(diff, parse_temporal_difference_parameters);
  std::vector<Case<TemporalPixelSortParameters>> sort = {
      {R"({"interval": 0.5, "intervalUnit": "px", "direction": "Vertical"})", "",
       [](const TemporalPixelSortParameters& r) {
         EXPECT_EQ(r.interval, 0.5f);
         EXPECT_EQ(r.intervalUnit, "px");
         EXPECT_EQ(r.direction, "Vertical");
       }},
      {"[0.3, 12]", "",
       [](const TemporalPixelSortParameters& r) {
         // Elements go by position, so 12 lands in `interval` and is read as 12.0; `direction`,
         // the fourth field, is out of reach and keeps its default.
         EXPECT_EQ(r.threshold, 0.3f);
         EXPECT_EQ(r.interval, 12.0f);
         EXPECT_EQ(r.direction, "horizontal");
       }},
      {"[1,2,\"%\",\"h\",1,false,true,1]", "invalid length 8, expected fewer elements in array"},
  };
  run<TemporalPixelSortParameters>(sort, parse_temporal_pixel_sort_parameters);
}

TEST(TemporalParameters, HistoryEffectsTable) {
  // Counts such as `frames` follow other rules than floats. They take a JSON number, round it and
  // limit it to the u32 range: 2.6 gives 3, -4 gives 0, and 4294967296, one past the top, gives
  // 4294967295. A string or null is refused with "expected numeric value", without the value in
  // the message. Nothing caps a count at a practical number of frames, as 40 shows.
  std::vector<Case<TemporalLongExposureParameters>> exposure = {
      {R"({"frames": 2.6})", "",
       [](const TemporalLongExposureParameters& r) { EXPECT_EQ(r.frames, 3u); }},
      {R"({"frames": -4})", "",
       [](const TemporalLongExposureParameters& r) { EXPECT_EQ(r.frames, 0u); }},
      {R"({"frames": 40})", "",
       [](const TemporalLongExposureParameters& r) { EXPECT_EQ(r.frames, 40u); }},
      {R"({"frames": 4294967296})", "",
       [](const TemporalLongExposureParameters& r) { EXPECT_EQ(r.frames, 4294967295u); }},
      {R"({"frames": "8"})", "expected numeric value"},
      {R"({"frames": null})", "expected numeric value"},
      {R"({"decay": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"mode": null})", "invalid type: null, expected a string"},
      {"[12]", "",
       [](const TemporalLongExposureParameters& r) {
         // A single element sets only `frames`; `decay` is the next position and stays at 0.86.
         EXPECT_EQ(r.frames, 12u);
         EXPECT_EQ(r.decay, 0.86f);
       }},
      {"[12, 0.5]", "", [](const TemporalLongExposureParameters& r) { EXPECT_EQ(r.decay, 0.5f); }},
      {"[1, 1, 1, 1, \"average\", true]", ""},
      {"[1, 1, 1, 1, \"average\", true, 1]", "invalid length 7, expected fewer elements in array"},
      {R"({"usesTemporalFrames": false})", "",
       [](const TemporalLongExposureParameters& r) { EXPECT_FALSE(r.usesTemporalFrames); }},
      {R"({"mode": "lighten", "effectType": "x", "extra": [1, 2]})", "",
       [](const TemporalLongExposureParameters& r) { EXPECT_EQ(r.mode, "lighten"); }},
      {"null", "invalid type: null, expected struct TemporalLongExposureParameters"},
  };
  run<TemporalLongExposureParameters>(exposure, parse_temporal_long_exposure_parameters);
  // A delay of 0.4 rounds down to 0 and is not raised to 1, so a zero delay can reach the effect.
  std::vector<Case<TemporalFrameEchoParameters>> echo = {
      {"[1, 1, 1, \"mix\", true, 1]", "invalid length 6, expected fewer elements in array"},
      {R"({"delay": 0.4})", "",
       [](const TemporalFrameEchoParameters& r) { EXPECT_EQ(r.delay, 0u); }},
      {R"({"mode": 1})", "invalid type: integer `1`, expected a string"},
  };
  run<TemporalFrameEchoParameters>(echo, parse_temporal_frame_echo_parameters);
  std::vector<Case<TemporalTimeShearParameters>> shear = {
      {R"({"orientation": "Vertical", "depth": 7.5})", "",
       [](const TemporalTimeShearParameters& r) {
         EXPECT_EQ(r.orientation, "Vertical");
         // 7.5 rounds up to 8. The row with `true` shows that a boolean is no more a count than it
         // is a float.
         EXPECT_EQ(r.depth, 8u);
       }},
      {R"({"orientation": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"depth": true})", "expected numeric value"},
  };
  run<TemporalTimeShearParameters>(shear, parse_temporal_time_shear_parameters);
  // 1e12 is far beyond u32 and ends at the top of the range rather than wrapping around.
  std::vector<Case<TemporalPhosphorPersistenceParameters>> phosphor = {
      {R"({"frames": 1e12})", "",
       [](const TemporalPhosphorPersistenceParameters& r) { EXPECT_EQ(r.frames, 4294967295u); }},
      {R"({"usesTemporalFrames": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"[1,2,3,4,5,true,7]", "invalid length 7, expected fewer elements in array"},
  };
  run<TemporalPhosphorPersistenceParameters>(phosphor,
                                             parse_temporal_phosphor_persistence_parameters);
}

TEST(TemporalParameters, MotionTrailsAndMoshTable) {
  // `samples` follows the count rules: 0 and 1000 are stored unchanged, and 12.5 becomes 13, so a
  // half goes up and not to the nearest even number, which would be 12.
  std::vector<Case<MotionTrailsParameters>> trails = {
      {R"({"samples": 0})", "", [](const MotionTrailsParameters& r) { EXPECT_EQ(r.samples, 0u); }},
      {R"({"samples": 1000})", "",
       [](const MotionTrailsParameters& r) { EXPECT_EQ(r.samples, 1000u); }},
      {R"({"samples": 12.5})", "",
       [](const MotionTrailsParameters& r) { EXPECT_EQ(r.samples, 13u); }},
      {R"({"samples": "12"})", "expected numeric value"},
      {R"({"blend": "Add"})", "",
       [](const MotionTrailsParameters& r) { EXPECT_EQ(r.blend, "Add"); }},
      {R"({"length": 20, "lengthUnit": "percent"})", "",
       [](const MotionTrailsParameters& r) {
         // "percent" is stored as written and not turned into the default "%", so a reader of the
         // record may meet either spelling.
         EXPECT_EQ(r.length, 20.0f);
         EXPECT_EQ(r.lengthUnit, "percent");
       }},
      {"[30, 12]", "",
       [](const MotionTrailsParameters& r) {
         // Two elements set `angle` and `length`. A third would have to be the unit string, which
         // is why `[30, 12, 5]` is refused by type although it is short enough.
         EXPECT_EQ(r.angle, 30.0f);
         EXPECT_EQ(r.length, 12.0f);
         EXPECT_EQ(r.samples, 64u);
       }},
      {"[30, 12, 5]", "invalid type: integer `5`, expected a string"},
      {"[0,1,\"%\",1,1,1,1,64,\"screen\",true,1]",
       "invalid length 11, expected fewer elements in array"},
      {R"({"usesTemporalFrames": true, "effectType": "motion_trails"})", "",
       [](const MotionTrailsParameters& r) { EXPECT_TRUE(r.usesTemporalFrames); }},
      {R"({"usesTemporalFrames": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"null", "invalid type: null, expected struct MotionTrailsParameters"},
  };
  run<MotionTrailsParameters>(trails, parse_motion_trails_parameters);
  // Eight fields here against ten in the record above, so nine elements already fail with a length
  // error.
  std::vector<Case<TemporalMotionTrailsParameters>> temporal_trails = {
      {"[30, 12]", "",
       [](const TemporalMotionTrailsParameters& r) {
         EXPECT_EQ(r.angle, 30.0f);
         EXPECT_EQ(r.length, 12.0f);
       }},
      {"[30, 12, 5]", "invalid type: integer `5`, expected a string"},
      {"[0,1,\"%\",1,1,1,1,true,1]", "invalid length 9, expected fewer elements in array"},
      {R"({"Angle": "x", "knee": 0.2})", "",
       [](const TemporalMotionTrailsParameters& r) {
         // Keys are case sensitive. "Angle" is unknown and skipped, so its string value causes no
         // type error and `angle` stays 0, while the known key beside it is still read.
         EXPECT_EQ(r.knee, 0.2f);
         EXPECT_EQ(r.angle, 0.0f);
       }},
      {"1", "invalid type: integer `1`, expected struct TemporalMotionTrailsParameters"},
  };
  run<TemporalMotionTrailsParameters>(temporal_trails, parse_temporal_motion_trails_parameters,
                                      parse_temporal_motion_trails_parameters);
  // A seed of -1 becomes 0; it does not wrap to 4294967295. Several negative seeds therefore end
  // up as the same seed.
  std::vector<Case<TemporalDataMoshParameters>> mosh = {
      {R"({"seed": -1})", "", [](const TemporalDataMoshParameters& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": "7"})", "expected numeric value"},
      {R"({"moshBlockSize": 16, "moshBlockSizeUnit": "px"})", "",
       [](const TemporalDataMoshParameters& r) {
         EXPECT_EQ(r.moshBlockSize, 16.0f);
         EXPECT_EQ(r.moshBlockSizeUnit, "px");
       }},
      {R"({"searchRadiusUnit": null})", "invalid type: null, expected a string"},
      {"[1,\"%\",1,\"%\",1,1,1,1,1,true,1]", "invalid length 11, expected fewer elements in array"},
      {R"({"usesTemporalFrames": 1})", "invalid type: integer `1`, expected a boolean"},
  };
  run<TemporalDataMoshParameters>(mosh, parse_temporal_data_mosh_parameters);
}

TEST(TemporalParameters, MotionTrailsKeyTable) {
  // The second column is the field's position, or 8 for no match. The misses differ from real keys
  // by case, a trailing space or an extra letter, so a lookup that compares only prefixes or
  // lengths would fail. "samples" and "blend" exist only in the longer motion trails record.
  const std::pair<const char*, size_t> cases[] = {
      {"angle", 0},
      {"length", 1},
      {"lengthUnit", 2},
      {"decay", 3},
      {"highlightThreshold", 4},
      {"knee", 5},
      {"intensity", 6},
      {"usesTemporalFrames", 7},
      {"Angle", 8},
      {"angle ", 8},
      {"lengthunit", 8},
      {"kneex", 8},
      {"knees", 8},
      {"", 8},
      {"samples", 8},
      {"blend", 8},
  };
  for (const auto& [key, index] : cases) {
    EXPECT_EQ(match_temporal_motion_trails_field(key), index) << key;
  }
  // The table is the record's own key list, in declaration order.
  const auto& fields = describe(qj::tag<TemporalMotionTrailsParameters>{}).info().fields;
  // The value for no match must equal the number of fields, or it could be taken for a real index.
  // As an ASSERT it also stops the loop below from running on a list of the wrong size.
  ASSERT_EQ(fields.size(), temporal_motion_trails_no_field);
  // Takes the keys from the record itself, so a field that was added or moved without updating the
  // lookup fails here even if the table above was left alone.
  for (size_t i = 0; i < fields.size(); ++i)
    EXPECT_EQ(match_temporal_motion_trails_field(fields[i].key), i);
}

}  // namespace
