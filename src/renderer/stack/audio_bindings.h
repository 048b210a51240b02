// The parts of an audio-reactive binding (range, source, envelope, motion options), the
// motion program a binding may be linked to, and the tempo settings of audio analysis.
//
// Binding parts, linked bindings and linked programs arrive inside command arguments as JSON
// values and are read strictly: a key the record does not know fails with "unknown field",
// most members are required, and no member takes null unless it is optional. Enumerations
// are a text holding the name, or an object with that one key whose value is null. Numbers
// are 64-bit floats (integers converted). `BeatSettings` is read leniently (every member has
// a default, unknown keys are skipped), from JSON values and from the project manifest text,
// and written with its five members in declaration order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "effects/shared/enumerations.h"
#include "json/record.h"

namespace quorvane::renderer {

namespace qj = quorvane::json;

enum class AudioSourceKind : uint8_t { audio };
enum class AudioFeature : uint8_t { rms, band, bandRange, onset, beat, drum };
enum class DrumHitSource : uint8_t { kick, snare, hihat, custom };
enum class TempoMode : uint8_t { automatic, manual };  // "auto", "manual"
enum class HitResponse : uint8_t { jump, smooth };
enum class MotionDirection : uint8_t { forward, reverse };
enum class MotionShape : uint8_t { ramp };

// Range of the driven value; none is unbounded on that side.
struct ParamRange {
  std::optional<double> min;
  std::optional<double> max;
  bool operator==(const ParamRange&) const = default;
};

struct Envelope {
  double attackSec = 0;
  double decaySec = 0;
  double gain = 0;
  double floor = 0;
  bool operator==(const Envelope&) const = default;
};

// What the binding listens to. In the positional form every member must be given (null for
// none).
struct AudioSource {
  AudioSourceKind kind = AudioSourceKind::audio;
  AudioFeature feature = AudioFeature::rms;
  std::optional<double> band;
  std::optional<double> bandLowHz;
  std::optional<double> bandHighHz;
  std::optional<DrumHitSource> drumHitSource;
  std::optional<double> beatInterval;
  std::optional<double> beatSubdivision;
  std::optional<TempoMode> beatGridMode;
  std::optional<double> manualBpm;
  std::optional<double> manualPhaseSecs;
  Envelope envelope;
  bool operator==(const AudioSource&) const = default;
};

// How the value advances in motion mode; only fixedHitStrength has a default (false).
struct MotionOptions {
  double baseRatePctPerSec = 0;
  double audioRatePctPerSec = 0;
  double hitDeltaPct = 0;
  bool fixedHitStrength = false;
  HitResponse hitResponse = HitResponse::jump;
  double hitAccelSec = 0;
  double hitDecelSec = 0;
  MotionDirection direction = MotionDirection::forward;
  MotionShape shape = MotionShape::ramp;
  bool operator==(const MotionOptions&) const = default;
};

// One keyframe of a generated curve. Reading refuses keys other than the three members.
struct GeneratedKeyframe {
  double time = 0;
  double value = 0;
  effects::KeyframeInterpolation easing = effects::KeyframeInterpolation::linear;
  bool operator==(const GeneratedKeyframe&) const = default;
};

// A motion program that runs by itself, told by "kind": "drift" and "cycle" change the value
// by `delta` over `durationSeconds`; "curve" follows its keyframes and may loop.
struct LinkedProgramDrift {
  double delta = 0;
  double durationSeconds = 0;
  bool operator==(const LinkedProgramDrift&) const = default;
};
struct LinkedProgramCycle {
  double delta = 0;
  double durationSeconds = 0;
  bool operator==(const LinkedProgramCycle&) const = default;
};
struct LinkedProgramCurve {
  double durationSeconds = 0;
  bool loop = false;
  std::vector<GeneratedKeyframe> keyframes;
  bool operator==(const LinkedProgramCurve&) const = default;
};
struct LinkedProgram {
  using Variant = std::variant<LinkedProgramDrift, LinkedProgramCycle, LinkedProgramCurve>;
  Variant value;
  bool operator==(const LinkedProgram&) const = default;
};

// The optional member `linked` of a live-audio binding.
struct LinkedBinding {
  double timeWarpAmount = 0;
  LinkedProgram program;
  bool operator==(const LinkedBinding&) const = default;
};

// Tempo settings of audio analysis; the readers neither clamp nor check the values.
struct BeatSettings {
  TempoMode tempoMode = TempoMode::automatic;
  float bpm = 120.0f;
  float phaseSecs = 0.0f;
  float holdSecs = 1.75f;
  float changeConfirmSecs = 0.0f;
  bool operator==(const BeatSettings&) const = default;
};

const qj::EnumDesc<AudioSourceKind>& describe(qj::tag<AudioSourceKind>);
const qj::EnumDesc<AudioFeature>& describe(qj::tag<AudioFeature>);
const qj::EnumDesc<DrumHitSource>& describe(qj::tag<DrumHitSource>);
const qj::EnumDesc<TempoMode>& describe(qj::tag<TempoMode>);
const qj::EnumDesc<HitResponse>& describe(qj::tag<HitResponse>);
const qj::EnumDesc<MotionDirection>& describe(qj::tag<MotionDirection>);
const qj::EnumDesc<MotionShape>& describe(qj::tag<MotionShape>);
const qj::RecordDesc<ParamRange>& describe(qj::tag<ParamRange>);
const qj::RecordDesc<Envelope>& describe(qj::tag<Envelope>);
const qj::RecordDesc<AudioSource>& describe(qj::tag<AudioSource>);
const qj::RecordDesc<MotionOptions>& describe(qj::tag<MotionOptions>);
const qj::RecordDesc<GeneratedKeyframe>& describe(qj::tag<GeneratedKeyframe>);
const qj::RecordDesc<LinkedProgramDrift>& describe(qj::tag<LinkedProgramDrift>);
const qj::RecordDesc<LinkedProgramCycle>& describe(qj::tag<LinkedProgramCycle>);
const qj::RecordDesc<LinkedProgramCurve>& describe(qj::tag<LinkedProgramCurve>);
const qj::TaggedDesc<LinkedProgram, LinkedProgram::Variant>& describe(qj::tag<LinkedProgram>);
const qj::RecordDesc<LinkedBinding>& describe(qj::tag<LinkedBinding>);
const qj::RecordDesc<BeatSettings>& describe(qj::tag<BeatSettings>);

std::expected<ParamRange, std::string> parse_param_range(const qj::Value& v);
std::expected<Envelope, std::string> parse_envelope(const qj::Value& v);
std::expected<AudioSource, std::string> parse_audio_source(const qj::Value& v);
std::expected<MotionOptions, std::string> parse_motion_options(const qj::Value& v);
std::expected<AudioSourceKind, std::string> parse_audio_source_kind(const qj::Value& v);
std::expected<AudioFeature, std::string> parse_audio_feature(const qj::Value& v);
std::expected<HitResponse, std::string> parse_hit_response(const qj::Value& v);
std::expected<MotionDirection, std::string> parse_motion_direction(const qj::Value& v);
std::expected<MotionShape, std::string> parse_motion_shape(const qj::Value& v);
// Null gives none.
std::expected<std::optional<DrumHitSource>, std::string> parse_optional_drum_hit_source(
    const qj::Value& v);
std::expected<std::optional<TempoMode>, std::string> parse_optional_tempo_mode(const qj::Value& v);

std::expected<LinkedProgram, std::string> parse_linked_program(const qj::Value& v);
std::expected<std::vector<GeneratedKeyframe>, std::string> parse_generated_keyframes(
    const qj::Content& c);
// Null gives none.
std::expected<std::optional<LinkedBinding>, std::string> parse_linked_binding(const qj::Value& v);

std::expected<BeatSettings, std::string> parse_beat_settings(const qj::Value& v);
std::expected<TempoMode, std::string> parse_tempo_mode(const qj::Value& v);
// The manifest's forms, read from JSON text.
std::expected<BeatSettings, std::string> parse_beat_settings_text(std::string_view text);
std::expected<TempoMode, std::string> parse_tempo_mode_text(std::string_view text);

}  // namespace quorvane::renderer
