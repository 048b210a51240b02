/*
 * Checks how live audio bindings are read from JSON and then validated against the tracks of a
 * run, largely by comparing error texts. The helpers build one acceptable binding by passing JSON
 * through the reader, so the validation tests rest on the reader too. The table tests start each
 * case from a fresh copy, apply a small edit and compare the outcome. Where an edit breaks two
 * rules, the expected text pins down which check answers first. Limits that cover a whole program,
 * such as the binding count, unique ids and total keyframes, are tested with several bindings.
 */
#include "live/live_audio_program.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::live {
namespace {

using project::export_request::AnimationTrack;
using renderer::GeneratedKeyframe;
using renderer::LinkedBinding;
using renderer::LinkedProgramCurve;
using renderer::LinkedProgramCycle;
using renderer::LinkedProgramDrift;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A binding in its JSON object form, every member given.
qj::Value binding_json(const std::string& instance_id = "b1") {
  // Optional members are spelled out as null, and whole numbers such as -2 stand for
  // floating-point members, so reading this covers both. The link is left out, and tests that need
  // one add it.
  qj::Value v = qj::Value::parse(R"({
    "trackId": "track-1", "targetId": "fx-1", "parameterPath": "params.amount",
    "startTimeSeconds": 0, "endTimeSeconds": 10.5, "baselineValue": -2,
    "range": {"min": 0, "max": null},
    "overflow": "wrap",
    "source": {"kind": "audio", "feature": "band", "band": 3, "bandLowHz": null,
               "bandHighHz": null, "drumHitSource": null, "beatInterval": null,
               "beatSubdivision": null, "beatGridMode": null, "manualBpm": null,
               "manualPhaseSecs": null,
               "envelope": {"attackSec": 0.01, "decaySec": 0.2, "gain": 1, "floor": 0}},
    "mode": "motion", "amplitudePct": 50,
    "motion": {"baseRatePctPerSec": 1, "audioRatePctPerSec": 2, "hitDeltaPct": 3,
               "hitAccelSec": 0.1, "hitDecelSec": 0.2, "hitResponse": "smooth",
               "direction": "reverse", "shape": "ramp"}
  })");
  v["instanceId"] = instance_id;
  return v;
}

NativeLiveAudioBinding valid_binding(const std::string& instance_id = "b1") {
  auto b = qj::from_value<NativeLiveAudioBinding>(binding_json(instance_id));
  EXPECT_TRUE(b.has_value()) << b.error();
  return *b;
}

// The tracks a run prepared for these bindings: one per binding, matching it exactly.
std::vector<AnimationTrack> tracks_for(const std::vector<NativeLiveAudioBinding>& bindings) {
  // Copies the three members a binding is matched on. Edited bindings pass through here as well,
  // so a test that changes a target or a path still gets a matching track and does not trip the
  // track check by accident.
  std::vector<AnimationTrack> tracks;
  for (const auto& b : bindings) {
    AnimationTrack t;
    t.id = b.trackId;
    t.effectId = b.targetId;
    t.parameterPath = b.parameterPath;
    tracks.push_back(t);
  }
  return tracks;
}

std::string validate(const std::vector<NativeLiveAudioBinding>& bindings,
                     const std::vector<AnimationTrack>& tracks) {
  // Folds success and the error text into one string, so a table row can state either outcome in
  // one member.
  auto r = validate_native_live_audio_program(bindings, tracks);
  return r ? "" : r.error();
}
std::string validate(const std::vector<NativeLiveAudioBinding>& bindings) {
  return validate(bindings, tracks_for(bindings));
}

// The time warp is a fixed, finite 25.0, so a case that uses this helper unchanged can fail only
// through the curve's duration or keys. Each pair is a time, then a value.
LinkedBinding curve(double duration, std::vector<std::pair<double, double>> keys) {
  LinkedProgramCurve c;
  c.durationSeconds = duration;
  for (auto [time, value] : keys) c.keyframes.push_back(GeneratedKeyframe{time, value, {}});
  return LinkedBinding{25.0, {c}};
}

TEST(NativeLiveAudioProgramReader, ReadsEveryMemberOfTheObjectForm) {
  qj::Value v = binding_json();
  // The base binding has no link, so one is added here to cover the nested program; its kind
  // member picks the curve alternative that get_if looks for below.
  v["linked"] = qj::Value::parse(
      R"({"timeWarpAmount": 40, "program": {"kind": "curve", "durationSeconds": 2, "loop": true,
          "keyframes": [{"time": 0, "value": 1, "easing": "step"}]}})");
  auto program = parse_native_live_audio_program(qj::Value{{"bindings", qj::Value::array({v})}});
  ASSERT_TRUE(program.has_value()) << program.error();
  ASSERT_TRUE(program->has_value());
  ASSERT_EQ((*program)->bindings.size(), 1u);
  const auto& b = (*program)->bindings[0];
  EXPECT_EQ(b.instanceId, "b1");
  EXPECT_EQ(b.trackId, "track-1");
  EXPECT_EQ(b.targetId, "fx-1");
  EXPECT_EQ(b.parameterPath, "params.amount");
  EXPECT_EQ(b.endTimeSeconds, 10.5);
  EXPECT_EQ(b.baselineValue, -2.0);  // a signed integer is held as f64
  EXPECT_EQ(b.range.min, 0.0);
  EXPECT_FALSE(b.range.max.has_value());
  EXPECT_EQ(b.overflow, project::PresetOverflow::wrap);
  EXPECT_EQ(b.source.feature, renderer::AudioFeature::band);
  EXPECT_EQ(b.source.band, 3.0);
  EXPECT_EQ(b.mode, project::AudioDriverMode::motion);
  EXPECT_EQ(b.motion.direction, renderer::MotionDirection::reverse);
  ASSERT_TRUE(b.linked.has_value());
  EXPECT_EQ(b.linked->timeWarpAmount, 40.0);
  const auto* c = std::get_if<LinkedProgramCurve>(&b.linked->program.value);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->loop);
  ASSERT_EQ(c->keyframes.size(), 1u);
  EXPECT_EQ(c->keyframes[0].easing, effects::KeyframeInterpolation::step);
}

TEST(NativeLiveAudioProgramReader, ArrayFormListsTheMembersByPosition) {
  const qj::Value object = binding_json();
  qj::Value array = qj::Value::array();
  // Position is all that identifies a member in this form, so the list must follow the order the
  // record expects; two swapped entries would be read into each other's members or refused.
  for (const char* key :
       {"instanceId", "trackId", "targetId", "parameterPath", "startTimeSeconds", "endTimeSeconds",
        "baselineValue", "range", "overflow", "source", "mode", "amplitudePct", "motion"}) {
    array.push_back(object.at(key));
  }
  array.push_back(nullptr);  // linked: none
  // Three nested arrays: the outermost is the program with its single member, the next is the list
  // of bindings, and the innermost is one binding.
  auto from_array = parse_native_live_audio_program(qj::Value::array({qj::Value::array({array})}));
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  ASSERT_TRUE(from_array->has_value());
  EXPECT_EQ((*from_array)->bindings, std::vector{valid_binding()});

  qj::Value short_array = array;
  // Dropping the trailing null leaves 13 entries. That is refused although the object form may
  // leave the link out: an array must fill all 14 places.
  short_array.erase(short_array.size() - 1);
  auto short_read = parse_native_live_audio_bindings(qj::Value::array({short_array}));
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error(),
            "invalid length 13, expected struct NativeLiveAudioBinding with 14 elements");

  qj::Value long_array = array;
  long_array.push_back(nullptr);
  auto long_read = parse_native_live_audio_bindings(qj::Value::array({long_array}));
  ASSERT_FALSE(long_read.has_value());
  EXPECT_EQ(long_read.error(), "invalid length 15, expected fewer elements in array");

  // The program record follows the same two rules with its one member: 0 entries are too few and 2
  // are too many.
  auto empty = parse_native_live_audio_program(qj::Value::array());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(),
            "invalid length 0, expected struct NativeLiveAudioProgram with 1 element");
  auto two = parse_native_live_audio_program(qj::Value::array({qj::Value::array(), 1}));
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error(), "invalid length 2, expected fewer elements in array");
}

TEST(NativeLiveAudioProgramReader, NullIsNoProgramAndAnAbsentLinkIsNone) {
  // A null program is a successful read with nothing in it, so callers must check the inner
  // optional as well as the outer result.
  auto none = parse_native_live_audio_program(nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  qj::Value linked_null = binding_json();
  linked_null["linked"] = nullptr;
  // Both spellings of no link, the missing member and the explicit null, must give the same empty
  // optional.
  for (const qj::Value& v : {binding_json(), linked_null}) {
    auto b = parse_native_live_audio_bindings(qj::Value::array({v}));
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_FALSE(b->at(0).linked.has_value());
  }
}

TEST(NativeLiveAudioProgramReader, RefusesWhatTheRecordsDoNotDeclare) {
  struct Case {
    const char* name;
    std::function<void(qj::Value& program)> edit;
    std::string error;  // a part of the reader's text
  };
  // In the first case the correct id is still there beside the misspelt one, so the reader
  // complains of an unknown name and not of a missing one. Unknown names are refused at each depth
  // tried: in the program, in a binding and in the envelope.
  const std::vector<Case> cases = {
      {"misspelt binding key", [](qj::Value& p) { p["bindings"][0]["instanceID"] = "x"; },
       "unknown field `instanceID`, expected one of `instanceId`"},
      {"extra program key", [](qj::Value& p) { p["version"] = 1; }, "unknown field `version`"},
      {"extra envelope key",
       [](qj::Value& p) { p["bindings"][0]["source"]["envelope"]["hold"] = 1; },
       "unknown field `hold`"},
      {"missing member", [](qj::Value& p) { p["bindings"][0].erase("mode"); },
       "missing field `mode`"},
      {"missing bindings", [](qj::Value& p) { p.erase("bindings"); }, "missing field `bindings`"},
      {"bindings not a list", [](qj::Value& p) { p["bindings"] = qj::Value::object(); },
       "expected a sequence"},
      {"number as text", [](qj::Value& p) { p["bindings"][0]["amplitudePct"] = "50"; },
       "invalid type: string \"50\""},
      {"null for a required number",
       [](qj::Value& p) { p["bindings"][0]["startTimeSeconds"] = nullptr; }, "invalid type: null"},
      {"unknown overflow", [](qj::Value& p) { p["bindings"][0]["overflow"] = "bounce"; },
       "unknown variant `bounce`"},
  };
  for (const auto& c : cases) {
    qj::Value program{{"bindings", qj::Value::array({binding_json()})}};
    c.edit(program);
    auto r = parse_native_live_audio_program(program);
    ASSERT_FALSE(r.has_value()) << c.name;
    // Looks for a part of the text, since the full message can go on to list the accepted names.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST(NativeLiveAudioProgramValidation, ChecksEachBindingInOrder) {
  using B = NativeLiveAudioBinding;
  const std::string identity(kNativeLiveAudioIdentityInvalid);
  const std::string track(kNativeLiveAudioTrackMismatch);
  const std::string numeric(kNativeLiveAudioNumericInvalid);
  const std::string range(kNativeLiveAudioRangeOrBandInvalid);
  const std::string beat(kNativeLiveAudioBeatRatioInvalid);
  const std::string warp(kNativeLiveAudioTimeWarpNotFinite);
  const std::string curve_text(kNativeLiveAudioCurveInvalid);
  const std::string budget(kNativeLiveAudioLinkedBudget);
  struct Case {
    const char* name;
    std::function<void(B&)> edit;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"valid", [](B&) {}, ""},
      // Identity texts: lengths in bytes, no C0 or C1 control character or DEL.
      {"256-byte targetId", [](B& b) { b.targetId = std::string(256, 't'); }, ""},
      {"257-byte targetId", [](B& b) { b.targetId = std::string(257, 't'); }, identity},
      {"256 bytes of two-byte letters",
       [](B& b) {
         b.trackId.clear();
         // Each letter takes two bytes, so 128 of them make exactly the 256 bytes allowed.
         for (int i = 0; i < 128; ++i) b.trackId += "\xC3\xA9";  // é
       },
       ""},
      {"257-byte instanceId of letters",
       [](B& b) {
         b.instanceId.clear();
         // The same 256 bytes plus the one-byte x make 257. That is only 129 letters, so a limit
         // counted in letters would let it pass.
         for (int i = 0; i < 128; ++i) b.instanceId += "\xC3\xA9";  // é
         b.instanceId += "x";
       },
       identity},
      {"512-byte parameterPath", [](B& b) { b.parameterPath = std::string(512, 'p'); }, ""},
      {"513-byte parameterPath", [](B& b) { b.parameterPath = std::string(513, 'p'); }, identity},
      {"empty instanceId", [](B& b) { b.instanceId.clear(); }, identity},
      {"empty parameterPath", [](B& b) { b.parameterPath.clear(); }, identity},
      {"tab in instanceId", [](B& b) { b.instanceId = "a\tb"; }, identity},
      {"tab in trackId", [](B& b) { b.trackId = "a\tb"; }, identity},
      {"tab in targetId", [](B& b) { b.targetId = "\t"; }, identity},
      {"tab in parameterPath", [](B& b) { b.parameterPath = "p\t"; }, identity},
      {"U+0085 in targetId", [](B& b) { b.targetId = "fx\xC2\x85"; }, identity},
      {"U+009F in parameterPath", [](B& b) { b.parameterPath = "\xC2\x9F"; }, identity},
      {"DEL in trackId", [](B& b) { b.trackId = "a\x7F"; }, identity},
      {"NUL in instanceId", [](B& b) { b.instanceId = std::string("a\0b", 3); }, identity},
      {"U+00A0 and other letters pass",
       [](B& b) { b.targetId = "fx\xC2\xA0\xE2\x82\xAC\xF0\x9F\x8E\xB5"; }, ""},
      {"malformed UTF-8", [](B& b) { b.targetId = "fx\xC2"; }, identity},
      {"overlong UTF-8 of a tab", [](B& b) { b.targetId = "fx\xC0\x89"; }, identity},
      // Numbers: finite, 0 <= start <= end.
      {"start equals end", [](B& b) { b.startTimeSeconds = b.endTimeSeconds = 3; }, ""},
      {"start -0.0", [](B& b) { b.startTimeSeconds = -0.0; }, ""},
      {"start negative", [](B& b) { b.startTimeSeconds = -0.001; }, numeric},
      {"start after end", [](B& b) { b.startTimeSeconds = 11; }, numeric},
      {"start NaN", [](B& b) { b.startTimeSeconds = kNaN; }, numeric},
      {"end infinite", [](B& b) { b.endTimeSeconds = kInf; }, numeric},
      {"baseline infinite", [](B& b) { b.baselineValue = -kInf; }, numeric},
      {"amplitude NaN", [](B& b) { b.amplitudePct = kNaN; }, numeric},
      {"envelope floor NaN", [](B& b) { b.source.envelope.floor = kNaN; }, numeric},
      {"motion decel infinite", [](B& b) { b.motion.hitDecelSec = kInf; }, numeric},
      {"range max infinite", [](B& b) { b.range.max = kInf; }, numeric},
      {"band frequency NaN", [](B& b) { b.source.bandHighHz = kNaN; }, numeric},
      {"manual phase infinite", [](B& b) { b.source.manualPhaseSecs = kInf; }, numeric},
      // Range and band.
      {"min without max",
       [](B& b) {
         // The two limits are compared with each other only when both are present.
         b.range = {2.0, std::nullopt};
       },
       ""},
      {"min equals max",
       [](B& b) {
         b.range = {2.0, 2.0};
       },
       ""},
      {"min above max",
       [](B& b) {
         b.range = {2.0, 1.0};
       },
       range},
      {"band 0", [](B& b) { b.source.band = 0.0; }, ""},
      {"band 7", [](B& b) { b.source.band = 7.0; }, ""},
      {"band 7.5", [](B& b) { b.source.band = 7.5; }, range},
      {"band 8", [](B& b) { b.source.band = 8.0; }, range},
      {"band -1", [](B& b) { b.source.band = -1.0; }, range},
      {"unordered frequency window",
       [](B& b) {
         // A low edge of 900 above a high edge of 100 passes: a frequency edge must be finite, but
         // the order of the two is not checked.
         b.source.bandLowHz = 900.0;
         b.source.bandHighHz = 100.0;
       },
       ""},
      // Beat ratio.
      {"beatSubdivision 16", [](B& b) { b.source.beatSubdivision = 16.0; }, ""},
      {"beatSubdivision 17", [](B& b) { b.source.beatSubdivision = 17.0; }, beat},
      {"beatSubdivision 0.5", [](B& b) { b.source.beatSubdivision = 0.5; }, beat},
      {"beatInterval 1", [](B& b) { b.source.beatInterval = 1.0; }, ""},
      {"beatInterval 0", [](B& b) { b.source.beatInterval = 0.0; }, beat},
      // Linked programs.
      {"time warp NaN",
       [](B& b) {
         b.linked = curve(2, {});
         b.linked->timeWarpAmount = kNaN;
       },
       warp},
      {"curve ending at its duration",
       [](B& b) {
         // The last key sits at 2, the same as the duration, so the end is inclusive.
         b.linked = curve(2, {{0, 1}, {1, 2}, {2, 0}});
       },
       ""},
      {"curve keys at one time",
       [](B& b) {
         // Key times may repeat; they must just not go backwards.
         b.linked = curve(2, {{1, 1}, {1, 2}});
       },
       ""},
      {"curve key after the duration",
       [](B& b) {
         b.linked = curve(2, {{0, 1}, {2.001, 2}});
       },
       curve_text},
      {"curve keys out of order",
       [](B& b) {
         b.linked = curve(2, {{1, 1}, {0.5, 2}});
       },
       curve_text},
      {"curve key before 0",
       [](B& b) {
         b.linked = curve(2, {{-0.1, 1}});
       },
       curve_text},
      {"curve value infinite",
       [](B& b) {
         b.linked = curve(2, {{0, kInf}});
       },
       curve_text},
      {"curve duration 0.0005", [](B& b) { b.linked = curve(0.0005, {}); }, budget},
      {"curve duration 0.001",
       [](B& b) {
         // The shortest duration accepted in these cases. The 0.0005 of the row above is refused
         // with the budget text, so the lower limit lies above 0.0005 and no higher than 0.001.
         b.linked = curve(0.001, {{0.001, 1}});
       },
       ""},
      {"curve duration infinite",
       [](B& b) {
         // The key at 1 lies inside an endless duration, so the key checks pass and the duration
         // itself has to be refused, under the budget text.
         b.linked = curve(kInf, {{1, 1}});
       },
       budget},
      {"curve duration NaN",
       [](B& b) {
         // No time compares as greater than NaN, so asking whether the key at 1 is past the
         // duration finds nothing wrong. The budget text shows that the duration is refused on its
         // own account.
         b.linked = curve(kNaN, {{1, 1}});
       },
       budget},
      {"drift delta infinite",
       [](B& b) {
         b.linked = LinkedBinding{0, {LinkedProgramDrift{kInf, 1}}};
       },
       budget},
      {"drift",
       [](B& b) {
         b.linked = LinkedBinding{0, {LinkedProgramDrift{-3, 1}}};
       },
       ""},
      {"cycle duration 0",
       [](B& b) {
         // Zero is a finite number, so a finiteness test alone would not refuse this duration.
         b.linked = LinkedBinding{0, {LinkedProgramCycle{1, 0}}};
       },
       budget},
      {"cycle duration NaN",
       [](B& b) {
         b.linked = LinkedBinding{0, {LinkedProgramCycle{1, kNaN}}};
       },
       budget},
      // The first failing check answers.
      {"identity before numbers",
       [](B& b) {
         // Both edits break a rule and the identity text must win, so the identity check runs
         // before the numeric one. The rows that follow fix more of the order in the same way.
         b.instanceId.clear();
         b.startTimeSeconds = kNaN;
       },
       identity},
      {"numbers before band",
       [](B& b) {
         b.amplitudePct = kNaN;
         b.source.band = 7.5;
       },
       numeric},
      {"band before beat",
       [](B& b) {
         b.source.band = 7.5;
         b.source.beatSubdivision = 17.0;
       },
       range},
      {"beat before the linked program",
       [](B& b) {
         b.source.beatInterval = 17.0;
         b.linked = curve(0.0005, {});
       },
       beat},
      {"curve order before budget",
       [](B& b) {
         // The key times go from 1 back to 0, and 1 is also past the duration of 0.0005. That
         // duration alone would give the budget text, so the curve text shows that the keys are
         // checked first.
         b.linked = curve(0.0005, {{1, 1}, {0, 1}});
       },
       curve_text},
  };
  for (const auto& c : cases) {
    // Each edit works on a new binding, and the track is derived from it afterwards, so no row
    // fails for want of a matching track.
    B b = valid_binding();
    c.edit(b);
    EXPECT_EQ(validate({b}), c.error) << c.name;
  }
}

TEST(NativeLiveAudioProgramValidation, NamesItsExactTrack) {
  const std::string track(kNativeLiveAudioTrackMismatch);
  const std::vector bindings{valid_binding()};
  struct Case {
    const char* name;
    std::function<void(std::vector<AnimationTrack>&)> edit;
    std::string error;
  };
  // Matching is byte for byte: a different case in the path and a trailing space in the id both
  // count as no match.
  const std::vector<Case> cases = {
      {"exact track", [](auto&) {}, ""},
      {"one of several tracks",
       [](auto& t) {
         // This track shares the effect and the path and differs in its id. It is put first, so
         // the search has to go on past a near match.
         AnimationTrack other;
         other.id = "track-0";
         other.effectId = "fx-1";
         other.parameterPath = "params.amount";
         t.insert(t.begin(), other);
       },
       ""},
      {"parameterPath differing in case", [](auto& t) { t[0].parameterPath = "params.Amount"; },
       track},
      {"another effect", [](auto& t) { t[0].effectId = "fx-2"; }, track},
      {"another track id", [](auto& t) { t[0].id = "track-1 "; }, track},
      {"no tracks", [](auto& t) { t.clear(); }, track},
      // Each member must match on the same track, not across tracks.
      {"members split over two tracks",
       [](auto& t) {
         // Track a has the right id and effect with a wrong path, and b the right effect and path
         // with a wrong id. Together they cover all three members, but neither does so alone.
         AnimationTrack a = t[0];
         a.parameterPath = "other";
         AnimationTrack b = t[0];
         b.id = "other";
         t = {a, b};
       },
       track},
  };
  for (const auto& c : cases) {
    auto tracks = tracks_for(bindings);
    c.edit(tracks);
    EXPECT_EQ(validate(bindings, tracks), c.error) << c.name;
  }
}

TEST(NativeLiveAudioProgramValidation, LimitsTheProgramAsAWhole) {
  EXPECT_EQ(validate({}), "") << "an empty program evaluates nothing";

  std::vector<NativeLiveAudioBinding> bindings;
  // The ids run from b0 to b511 to stay unique, while all 512 bindings share one track, target and
  // path. That passes, so several bindings may drive the same parameter.
  for (int i = 0; i < 512; ++i) bindings.push_back(valid_binding("b" + std::to_string(i)));
  EXPECT_EQ(validate(bindings), "");
  bindings.push_back(valid_binding("b512"));
  EXPECT_EQ(validate(bindings), kNativeLiveAudioTooManyBindings);
  // The count is checked before any binding is looked at.
  for (auto& b : bindings) b.instanceId.clear();
  EXPECT_EQ(validate(bindings), kNativeLiveAudioTooManyBindings);
}

TEST(NativeLiveAudioProgramValidation, InstanceIdsAreUniqueAndBindingsCheckedInListOrder) {
  // Track, target, path and mode all differ from the first binding, so the repeated id is what
  // causes the refusal.
  auto other = valid_binding("b1");
  other.trackId = "track-2";
  other.targetId = "fx-2";
  other.parameterPath = "params.other";
  other.mode = project::AudioDriverMode::direct;
  auto bad_numbers = valid_binding("b3");
  bad_numbers.amplitudePct = kNaN;
  // The repeated id fails on the second binding, before the third is looked at.
  EXPECT_EQ(validate({valid_binding("b1"), other, bad_numbers}), kNativeLiveAudioIdentityInvalid);
  // With the last two swapped, the numeric fault comes first and answers. Each binding therefore
  // goes through its checks before the next one starts, and repeated ids are not searched for in a
  // separate pass up front.
  EXPECT_EQ(validate({valid_binding("b1"), bad_numbers, other}), kNativeLiveAudioNumericInvalid);
  // Exact bytes: a different case is another id.
  EXPECT_EQ(validate({valid_binding("b1"), valid_binding("B1")}), "");
}

TEST(NativeLiveAudioProgramValidation, CountsCurveKeyframesOverTheWholeProgram) {
  auto with_keys = [](const std::string& id, size_t count) {
    auto b = valid_binding(id);
    LinkedProgramCurve c;
    c.durationSeconds = 1;
    // All keys share the time 0.5 inside a duration of 1, which the order and range checks accept,
    // so only their number can cause a refusal.
    c.keyframes.assign(count, GeneratedKeyframe{0.5, 1, {}});
    b.linked = LinkedBinding{0, {c}};
    return b;
  };
  // 131072 twice is 262144, the most a program may hold; one more key, 262145 in total, is
  // refused. Neither binding exceeds that limit alone, so the count must be summed over the
  // bindings.
  EXPECT_EQ(validate({with_keys("a", 131072), with_keys("b", 131072)}), "");
  EXPECT_EQ(validate({with_keys("a", 131072), with_keys("b", 131073)}),
            kNativeLiveAudioLinkedBudget);
  EXPECT_EQ(validate({with_keys("a", 262145)}), kNativeLiveAudioLinkedBudget);
}

}  // namespace
}  // namespace quorvane::live
