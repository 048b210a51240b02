// Audio-reactive binding parts, linked programs and beat settings.
#include "renderer/stack/audio_bindings.h"

#include <gtest/gtest.h>

#include "read_forms.h"

namespace {

namespace qj = quorvane::json;
namespace r = quorvane::renderer;
using stack_test::strip_position;

// Parses the text to a value first and then reads T from it. The tests look at errors of the
// second step, so the text itself has to be well-formed JSON.
template <class T>
std::expected<T, std::string> from(const char* json) {
  return qj::from_value<T>(qj::Value::parse(json));
}

// Holds bare pointers and owns nothing, so a string built at run time must outlive the table that
// refers to it.
struct Case {
  const char* json;
  const char* error;  // nullptr: reads
};

// Runs one row after another and compares messages exactly. A row that reads when it should fail
// ends the helper through ASSERT_FALSE, because calling error() on a result with a value is
// undefined; later rows are then not run. A row that fails when it should read is recorded and the
// loop goes on.
template <class T>
void check_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = from<T>(c.json);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

// AudioSource can't be read without an envelope, so this valid one is appended wherever a test
// needs to get past that check.
const char* const kEnvelope = R"({"attackSec":0.1,"decaySec":0.2,"gain":1,"floor":0})";

TEST(AudioBindingParts, ParamRangeAndEnvelope) {
  // Both bounds are optional: a missing key and an explicit null give the same empty bound.
  EXPECT_EQ(from<r::ParamRange>("{}"), r::ParamRange{});
  EXPECT_EQ(from<r::ParamRange>(R"({"min":null})"), r::ParamRange{});
  // In the array form null holds the place of min, so that 5 lands in max.
  EXPECT_EQ(from<r::ParamRange>("[null,5]"), (r::ParamRange{std::nullopt, 5.0}));
  // Optional bounds don't make the array form shorter: it needs two elements. Too few and too many
  // elements give different messages, unknown keys are refused, and a number in quotes is not
  // converted.
  check_table<r::ParamRange>({
      {"[]", "invalid length 0, expected struct ParamRange with 2 elements"},
      {"[1]", "invalid length 1, expected struct ParamRange with 2 elements"},
      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
      {R"({"min":0,"step":1})", "unknown field `step`, expected `min` or `max`"},
      {R"({"max":"1"})", "invalid type: string \"1\", expected f64"},
      {"5", "invalid type: integer `5`, expected struct ParamRange"},
  });
  // An integer in the text is accepted for a floating-point field, while the same number in quotes
  // is refused in the table below.
  EXPECT_EQ(from<r::Envelope>(R"({"attackSec":2,"decaySec":0.5,"gain":1,"floor":0})")->attackSec,
            2.0);
  EXPECT_EQ(from<r::Envelope>("[1,2,3,4]"), (r::Envelope{1, 2, 3, 4}));
  // Unlike the bounds of ParamRange, these four numbers are required. A null floor is a type error
  // and an absent gain a missing field.
  check_table<r::Envelope>({
      {R"({"attackSec":0,"decaySec":0,"gain":1,"floor":null})", "invalid type: null, expected f64"},
      {R"({"attackSec":0,"decaySec":0,"floor":0})", "missing field `gain`"},
      {R"({"attackSec":"2","decaySec":0,"gain":1,"floor":0})",
       "invalid type: string \"2\", expected f64"},
      {"[1,2]", "invalid length 2, expected struct Envelope with 4 elements"},
      {"null", "invalid type: null, expected struct Envelope"},
  });
}

TEST(AudioBindingParts, AudioSource) {
  // The feature is given as a map with one key and a null value, another accepted form of the
  // plain string `beat`. The joined string is a temporary that lives to the end of this statement,
  // long enough for the call.
  auto src = from<r::AudioSource>((std::string(R"({"kind":"audio","feature":{"beat":null},)"
                                               R"("drumHitSource":null,"beatGridMode":"manual",)"
                                               R"("manualBpm":128,"envelope":)") +
                                   kEnvelope + "}")
                                      .c_str());
  ASSERT_TRUE(src) << src.error();
  EXPECT_EQ(src->feature, r::AudioFeature::beat);
  // An explicit null reads as no drum hit source, just as the absent `band` key reads as no band
  // below.
  EXPECT_FALSE(src->drumHitSource);
  EXPECT_EQ(src->beatGridMode, r::TempoMode::manual);
  EXPECT_EQ(src->manualBpm, 128.0);
  EXPECT_FALSE(src->band);
  // The array form follows the declared field order and needs all 12 places, so nulls fill the
  // unused ones: 20 and 200 are the low and high band limits, `kick` is sixth and the envelope
  // last.
  auto positional = from<r::AudioSource>(
      (std::string(R"(["audio","drum",null,20,200,"kick",null,null,null,null,null,)") + kEnvelope +
       "]")
          .c_str());
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->drumHitSource, r::DrumHitSource::kick);
  EXPECT_EQ(positional->bandHighHz, 200.0);

  // These strings are named, not temporary, because the table keeps their c_str() pointers until
  // check_table has finished.
  const std::string env = kEnvelope;
  const std::string midi = R"({"kind":"midi","feature":"rms","envelope":)" + env + "}";
  const std::string kick =
      R"({"kind":"audio","feature":"drum","drumHitSource":"Kick","envelope":)" + env + "}";
  // Several rows have more than one problem and fix which is reported. `{"band":1}` lacks kind,
  // feature and envelope, and kind is named. A wrong variant or an unknown key is reported before
  // the missing envelope. Variant names are case-sensitive, so `Kick` and `Auto` fail.
  check_table<r::AudioSource>({
      {midi.c_str(), "unknown variant `midi`, expected `audio`"},
      {R"({"band":1})", "missing field `kind`"},
      {R"({"kind":"audio"})", "missing field `feature`"},
      {R"({"kind":"audio","feature":"rms"})", "missing field `envelope`"},
      {R"({"kind":"audio","feature":{"beat":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"kind":"audio","feature":{}})", "invalid value: map, expected map with a single key"},
      {R"({"kind":"audio","feature":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"kind":"audio","feature":"pitch"})",
       "unknown variant `pitch`, expected one of `rms`, `band`, `bandRange`, `onset`, `beat`, "
       "`drum`"},
      {kick.c_str(), "unknown variant `Kick`, expected one of `kick`, `snare`, `hihat`, `custom`"},
      {R"({"kind":"audio","feature":"rms","beatGridMode":"Auto"})",
       "unknown variant `Auto`, expected `auto` or `manual`"},
      {R"({"kind":"audio","feature":"rms","gain":1})",
       "unknown field `gain`, expected one of `kind`, `feature`, `band`, `bandLowHz`, "
       "`bandHighHz`, "
       "`drumHitSource`, `beatInterval`, `beatSubdivision`, `beatGridMode`, `manualBpm`, "
       "`manualPhaseSecs`, `envelope`"},
      {R"(["audio","rms",null])", "invalid length 3, expected struct AudioSource with 12 elements"},
  });
  EXPECT_EQ(r::parse_optional_drum_hit_source(qj::Value()), std::nullopt);
  // The enumerator is called automatic, but its text is `auto`; the map form with a null value
  // works here as well.
  EXPECT_EQ(r::parse_optional_tempo_mode(qj::Value::parse(R"({"auto":null})")),
            r::TempoMode::automatic);
}

TEST(AudioBindingParts, MotionOptions) {
  // Leaves out fixedHitStrength, the one member of this record that may be absent; it then reads
  // as false.
  auto m = from<r::MotionOptions>(
      R"({"baseRatePctPerSec":1,"audioRatePctPerSec":2,"hitDeltaPct":3,"hitResponse":"smooth",)"
      R"("hitAccelSec":0.1,"hitDecelSec":0.2,"direction":"reverse","shape":"ramp"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->fixedHitStrength);
  EXPECT_EQ(m->hitResponse, r::HitResponse::smooth);
  EXPECT_EQ(m->direction, r::MotionDirection::reverse);
  // `[0,0,0]` has three elements but is reported as length 4. The fourth place, fixedHitStrength,
  // may be missing and counts as read, so the failure comes at the fifth, exactly as for
  // `[0,0,0,true]`. The object form accepts that member as absent but not as null. In the first
  // row the bad element is reported before the short length.
  check_table<r::MotionOptions>({
      {R"(["1",0,0])", "invalid type: string \"1\", expected f64"},
      {"[0,0,0]", "invalid length 4, expected struct MotionOptions with 9 elements"},
      {"[0,0,0,true]", "invalid length 4, expected struct MotionOptions with 9 elements"},
      {R"([0,0,0,false,"jump",0,0,"forward","ramp"])", nullptr},
      {R"([0,0,0,false,"jump",0,0,"forward","ramp",1])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"fixedHitStrength":null})", "invalid type: null, expected a boolean"},
      {R"({"shape":"jump"})", "unknown variant `jump`, expected `ramp`"},
      {R"({"hitResponse":"ramp"})", "unknown variant `ramp`, expected `jump` or `smooth`"},
      {R"({"direction":"Forward"})", "unknown variant `Forward`, expected `forward` or `reverse`"},
      {R"({"baseRatePctPerSec":1})", "missing field `audioRatePctPerSec`"},
  });
}

TEST(LinkedPrograms, KindsAndForms) {
  // The value of `kind` selects the alternative, and the remaining keys fill its fields.
  EXPECT_EQ(r::parse_linked_program(
                qj::Value::parse(R"({"kind":"drift","delta":0.25,"durationSeconds":4})")),
            (r::LinkedProgram{r::LinkedProgramDrift{0.25, 4.0}}));
  // In the array form the tag comes first and the fields follow in order.
  EXPECT_EQ(r::parse_linked_program(qj::Value::parse(R"(["cycle",1,2])")),
            (r::LinkedProgram{r::LinkedProgramCycle{1.0, 2.0}}));
  // Mixes the accepted forms on purpose: a keyframe as an object or as an array, and an easing as
  // a string or as a map with one key, whose value may be null or an empty map.
  auto curve = r::parse_linked_program(qj::Value::parse(
      R"({"kind":"curve","durationSeconds":2,"loop":true,"keyframes":[)"
      R"({"time":0,"value":1,"easing":"ease-in-out"},[1,0,"linear"],[2,3,{"step":null}],[3,4,{"step":{}}]]})"));
  ASSERT_TRUE(curve) << curve.error();
  // std::get throws if another alternative is held, so this also checks that the tag selected a
  // curve.
  const auto& c = std::get<r::LinkedProgramCurve>(curve->value);
  ASSERT_EQ(c.keyframes.size(), 4u);
  EXPECT_EQ(c.keyframes[0].easing, quorvane::effects::KeyframeInterpolation::ease_in_out);
  EXPECT_EQ(c.keyframes[2].easing, quorvane::effects::KeyframeInterpolation::step);
  EXPECT_EQ(c.keyframes[3].easing, quorvane::effects::KeyframeInterpolation::step);
  // The reader puts no lower limit on the number of keyframes; an empty curve is read as it
  // stands.
  EXPECT_TRUE(std::get<r::LinkedProgramCurve>(
                  r::parse_linked_program(qj::Value::parse(R"(["curve",1,false,[]])"))->value)
                  .keyframes.empty());

  // For a tagged array the tag is not counted: `["cycle",1]` has length 1 and `["cycle",1,2,3]`
  // length 3. A keyframe array has no tag, so `[0,1]` has length 2. Surplus elements are worded
  // differently here than for ParamRange, as an exact count in a sequence. An empty array fails on
  // the missing kind, not on its length.
  check_table<r::LinkedProgram>({
      {R"({"kind":"drift","delta":0.25,"durationSeconds":4,"speed":1})",
       "unknown field `speed`, expected `delta` or `durationSeconds`"},
      {R"(["cycle",1])",
       "invalid length 1, expected struct variant LinkedProgram::Cycle with 2 elements"},
      {R"(["cycle",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["curve",1,true,[],4])", "invalid length 4, expected 3 elements in sequence"},
      {"[]", "missing field `kind`"},
      {R"({"delta":1,"durationSeconds":2})", "missing field `kind`"},
      {R"({"kind":"spiral"})",
       "unknown variant `spiral`, expected one of `drift`, `cycle`, `curve`"},
      {R"({"kind":2})", "invalid type: integer `2`, expected variant identifier"},
      {R"("drift")",
       "invalid type: string \"drift\", expected internally tagged enum LinkedProgram"},
      {R"({"kind":"curve","durationSeconds":1,"keyframes":[]})", "missing field `loop`"},
      {R"({"kind":"curve","durationSeconds":1,"loop":null,"keyframes":[]})",
       "invalid type: null, expected a boolean"},
      {R"({"kind":"drift","delta":null,"durationSeconds":1})", "invalid type: null, expected f64"},
      {R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":[{"time":0,"value":1,"easing":"linear","x":0}]})",
       "unknown field `x`, expected one of `time`, `value`, `easing`"},
      {R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":[[0,1]]})",
       "invalid length 2, expected struct GeneratedKeyframe with 3 elements"},
      {R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":[[0,1,"linear",0]]})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":[[0,1,"Linear"]]})",
       "unknown variant `Linear`, expected one of `linear`, `ease-in`, `ease-out`, `ease-in-out`, "
       "`step`, `custom`"},
      {R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":[{"time":"0","value":1,"easing":"step"}]})",
       "invalid type: string \"0\", expected f64"},
      {R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":[5]})",
       "invalid type: integer `5`, expected struct GeneratedKeyframe"},
      {R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":{}})",
       "invalid type: map, expected a sequence"},
  });

  // Null is a successful read that holds no binding, not an error.
  EXPECT_EQ(r::parse_linked_binding(qj::Value()), std::nullopt);
  auto binding = r::parse_linked_binding(
      qj::Value::parse(R"({"timeWarpAmount":0.5,"program":["drift",1,2]})"));
  // There are two layers to test: the outer one says that reading succeeded, the inner one that a
  // binding is present. Both must hold before the double dereference below.
  ASSERT_TRUE(binding && *binding);
  EXPECT_EQ((*binding)->timeWarpAmount, 0.5);
  // Both members are required. With timeWarpAmount given, program absent and a stray `x`, the
  // unknown key is what gets reported. A surplus element has the ParamRange wording again, since
  // this record carries no tag.
  check_table<r::LinkedBinding>({
      {R"({"program":["drift",1,2]})", "missing field `timeWarpAmount`"},
      {R"({"timeWarpAmount":1})", "missing field `program`"},
      {R"({"timeWarpAmount":1,"x":0})",
       "unknown field `x`, expected `timeWarpAmount` or `program`"},
      {"[1]", "invalid length 1, expected struct LinkedBinding with 2 elements"},
      {R"([1,["drift",1,2],3])", "invalid length 3, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct LinkedBinding"},
  });
}

TEST(BeatSettingsRecord, LenientInValuesAndText) {
  const r::BeatSettings defaults;
  EXPECT_EQ(defaults.bpm, 120.0f);
  EXPECT_EQ(defaults.holdSecs, 1.75f);
  // Every member may be absent here, and what is missing takes its default, so an empty object
  // equals a default-constructed record.
  EXPECT_EQ(r::parse_beat_settings(qj::Value::parse("{}")), defaults);
  // An unknown key is skipped, where the records above refuse it.
  EXPECT_EQ(r::parse_beat_settings(qj::Value::parse(R"({"tempo":3})")), defaults);
  // A short array is accepted too, even an empty one; the places not given take their defaults.
  EXPECT_EQ(r::parse_beat_settings(qj::Value::parse("[]")), defaults);
  EXPECT_EQ(r::parse_beat_settings(qj::Value::parse(R"({"bpm":128})"))->bpm, 128.0f);
  // Two elements set the mode and the tempo. The other three keep their defaults, 0, 1.75 and 0.
  auto manual = r::parse_beat_settings(qj::Value::parse(R"(["manual",90])"));
  ASSERT_TRUE(manual);
  EXPECT_EQ(*manual, (r::BeatSettings{r::TempoMode::manual, 90.0f, 0.0f, 1.75f, 0.0f}));
  // Leniency covers absent members only: a key that is present with null is still a type error.
  EXPECT_EQ(r::parse_beat_settings(qj::Value::parse(R"({"bpm":null})")).error(),
            "invalid type: null, expected f32");
  EXPECT_EQ(r::parse_beat_settings(qj::Value::parse(R"({"tempoMode":null})")).error(),
            "invalid type: null, expected string or map");
  // The first five elements are valid, so reading gets as far as the sixth, which has no field to
  // go to.
  EXPECT_EQ(r::parse_beat_settings(qj::Value::parse(R"(["auto",1,2,3,4,5])")).error(),
            "invalid length 6, expected fewer elements in array");
  // Elements are read in order: six plain numbers fail on the first, the tempo mode.
  EXPECT_EQ(r::parse_beat_settings(qj::Value::parse("[1,2,3,4,5,6]")).error(),
            "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(r::parse_beat_settings(qj::Value::parse("7")).error(),
            "invalid type: integer `7`, expected struct BeatSettings");
  // Variant names are matched by exact case here as well.
  EXPECT_EQ(r::parse_tempo_mode(qj::Value::parse(R"("Manual")")).error(),
            "unknown variant `Manual`, expected `auto` or `manual`");

  // The manifest's text: the same record; a repeated key fails there.
  EXPECT_EQ(r::parse_beat_settings_text(R"({"tempoMode":"manual","bpm":90,"x":[{}]})"),
            (r::BeatSettings{r::TempoMode::manual, 90.0f, 0.0f, 1.75f, 0.0f}));
  // The error goes through strip_position before the comparison, so the expectation contains just
  // the wording.
  EXPECT_EQ(strip_position(r::parse_beat_settings_text(R"({"bpm":1,"bpm":2})").error()),
            "duplicate field `bpm`");
  // The text reader accepts the map form of a variant, just as the value reader does.
  EXPECT_EQ(r::parse_tempo_mode_text(R"({"manual":null})"), r::TempoMode::manual);

  // Written with the five members in order, shortest 32-bit numbers.
  r::BeatSettings s{r::TempoMode::manual, 128.5f, 0.1f, 1.75f, 0.0f};
  EXPECT_EQ(
      qj::to_text(s),
      R"({"tempoMode":"manual","bpm":128.5,"phaseSecs":0.1,"holdSecs":1.75,"changeConfirmSecs":0.0})");
  // The shortest text of a 32-bit number reads back to the same bits, so exact equality holds even
  // for 0.1.
  EXPECT_EQ(r::parse_beat_settings_text(qj::to_text(s)), s);
}

}  // namespace
