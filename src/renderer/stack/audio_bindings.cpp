/*
 * Maps the audio binding types to and from JSON through one static descriptor per type, and offers
 * named parse functions on top of them. A `describe` overload is chosen by its tag argument and
 * lists the accepted names or the record's members; a parse function only names the type it wants,
 * and the `qj` reader works from that type's descriptor. Nested members lead to further
 * descriptors, so a linked binding is read through its program, the program's variant and that
 * variant's keyframes. The descriptors are built on first use and not changed afterwards, so the
 * parse functions need no set-up call and no particular order.
 */
#include "renderer/stack/audio_bindings.h"

namespace quorvane::renderer {

// The tag carries no data and only selects the overload. The descriptor is a function-local
// static, so it is built once, even with concurrent first calls, and the returned reference stays
// valid after the call.
const qj::EnumDesc<AudioSourceKind>& describe(qj::tag<AudioSourceKind>) {
  static const auto desc = qj::enumeration<AudioSourceKind>({"audio"});
  return desc;
}
const qj::EnumDesc<AudioFeature>& describe(qj::tag<AudioFeature>) {
  // Names are matched to enumerators by position, since no enumerator is given here: "bandRange"
  // stands third, as `AudioFeature::bandRange` does with value 2. Adding or moving an enumerator
  // needs the same change in this list, otherwise stored names read as different features.
  static const auto desc =
      qj::enumeration<AudioFeature>({"rms", "band", "bandRange", "onset", "beat", "drum"});
  return desc;
}
const qj::EnumDesc<DrumHitSource>& describe(qj::tag<DrumHitSource>) {
  static const auto desc = qj::enumeration<DrumHitSource>({"kick", "snare", "hihat", "custom"});
  return desc;
}
const qj::EnumDesc<TempoMode>& describe(qj::tag<TempoMode>) {
  // The JSON name "auto" differs from the enumerator `automatic`, because `auto` is a C++ keyword.
  // Position alone ties the two together.
  static const auto desc = qj::enumeration<TempoMode>({"auto", "manual"});
  return desc;
}
const qj::EnumDesc<HitResponse>& describe(qj::tag<HitResponse>) {
  static const auto desc = qj::enumeration<HitResponse>({"jump", "smooth"});
  return desc;
}
const qj::EnumDesc<MotionDirection>& describe(qj::tag<MotionDirection>) {
  static const auto desc = qj::enumeration<MotionDirection>({"forward", "reverse"});
  return desc;
}
const qj::EnumDesc<MotionShape>& describe(qj::tag<MotionShape>) {
  static const auto desc = qj::enumeration<MotionShape>({"ramp"});
  return desc;
}

const qj::RecordDesc<ParamRange>& describe(qj::tag<ParamRange>) {
  // `.optional()` and `.required()` apply to the field named just before them. An empty object is
  // therefore a valid range with both sides none, and {"min": 0} sets only the lower side. The
  // order of min and max is not compared here.
  static const auto desc = qj::record<ParamRange>("ParamRange")
                               .field("min", &ParamRange::min)
                               .optional()
                               .field("max", &ParamRange::max)
                               .optional()
                               .deny_unknown_fields();
  return desc;
}

const qj::RecordDesc<Envelope>& describe(qj::tag<Envelope>) {
  // All four members must be present, so a zero has to be written out: leaving out "floor" is an
  // error and does not fall back to the member's initial 0.
  static const auto desc = qj::record<Envelope>("Envelope")
                               .field("attackSec", &Envelope::attackSec)
                               .required()
                               .field("decaySec", &Envelope::decaySec)
                               .required()
                               .field("gain", &Envelope::gain)
                               .required()
                               .field("floor", &Envelope::floor)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

const qj::RecordDesc<AudioSource>& describe(qj::tag<AudioSource>) {
  using A = AudioSource;
  // Only kind, feature and envelope are required. The descriptor does not tie the optional members
  // to the feature: a source with feature "band" and no "band" key still reads, with `band` none,
  // so code using the source has to handle that case. The field order also matters, because the
  // positional form assigns its twelve entries in this order, from kind to envelope.
  static const auto desc = qj::record<A>("AudioSource")
                               .field("kind", &A::kind)
                               .required()
                               .field("feature", &A::feature)
                               .required()
                               .field("band", &A::band)
                               .optional()
                               .field("bandLowHz", &A::bandLowHz)
                               .optional()
                               .field("bandHighHz", &A::bandHighHz)
                               .optional()
                               .field("drumHitSource", &A::drumHitSource)
                               .optional()
                               .field("beatInterval", &A::beatInterval)
                               .optional()
                               .field("beatSubdivision", &A::beatSubdivision)
                               .optional()
                               .field("beatGridMode", &A::beatGridMode)
                               .optional()
                               .field("manualBpm", &A::manualBpm)
                               .optional()
                               .field("manualPhaseSecs", &A::manualPhaseSecs)
                               .optional()
                               .field("envelope", &A::envelope)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

const qj::RecordDesc<MotionOptions>& describe(qj::tag<MotionOptions>) {
  using M = MotionOptions;
  // `fixedHitStrength` is marked neither required nor optional. When its key is absent it keeps
  // the struct's initial value, false, while leaving out any other member fails the read.
  static const auto desc = qj::record<M>("MotionOptions")
                               .field("baseRatePctPerSec", &M::baseRatePctPerSec)
                               .required()
                               .field("audioRatePctPerSec", &M::audioRatePctPerSec)
                               .required()
                               .field("hitDeltaPct", &M::hitDeltaPct)
                               .required()
                               .field("fixedHitStrength", &M::fixedHitStrength)
                               .field("hitResponse", &M::hitResponse)
                               .required()
                               .field("hitAccelSec", &M::hitAccelSec)
                               .required()
                               .field("hitDecelSec", &M::hitDecelSec)
                               .required()
                               .field("direction", &M::direction)
                               .required()
                               .field("shape", &M::shape)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

const qj::RecordDesc<GeneratedKeyframe>& describe(qj::tag<GeneratedKeyframe>) {
  // `easing` is an enumeration from the shared effects header, so its accepted names are kept
  // there and not in this file.
  static const auto desc = qj::record<GeneratedKeyframe>("GeneratedKeyframe")
                               .field("time", &GeneratedKeyframe::time)
                               .required()
                               .field("value", &GeneratedKeyframe::value)
                               .required()
                               .field("easing", &GeneratedKeyframe::easing)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

const qj::RecordDesc<LinkedProgramDrift>& describe(qj::tag<LinkedProgramDrift>) {
  static const auto desc = qj::record<LinkedProgramDrift>("LinkedProgramDrift")
                               .field("delta", &LinkedProgramDrift::delta)
                               .required()
                               .field("durationSeconds", &LinkedProgramDrift::durationSeconds)
                               .required()
                               .deny_unknown_fields();
  return desc;
}
const qj::RecordDesc<LinkedProgramCycle>& describe(qj::tag<LinkedProgramCycle>) {
  static const auto desc = qj::record<LinkedProgramCycle>("LinkedProgramCycle")
                               .field("delta", &LinkedProgramCycle::delta)
                               .required()
                               .field("durationSeconds", &LinkedProgramCycle::durationSeconds)
                               .required()
                               .deny_unknown_fields();
  return desc;
}
const qj::RecordDesc<LinkedProgramCurve>& describe(qj::tag<LinkedProgramCurve>) {
  // Required means that the "keyframes" key must be present. This descriptor sets no rule for the
  // number of keyframes, their order in time or their relation to `durationSeconds`, so they reach
  // the caller as they were written.
  static const auto desc = qj::record<LinkedProgramCurve>("LinkedProgramCurve")
                               .field("durationSeconds", &LinkedProgramCurve::durationSeconds)
                               .required()
                               .field("loop", &LinkedProgramCurve::loop)
                               .required()
                               .field("keyframes", &LinkedProgramCurve::keyframes)
                               .required()
                               .deny_unknown_fields();
  return desc;
}
const qj::TaggedDesc<LinkedProgram, LinkedProgram::Variant>& describe(qj::tag<LinkedProgram>) {
  // The text under "kind" decides which alternative of `value` is filled: {"kind": "cycle",
  // "delta": 2, "durationSeconds": 4} gives a `LinkedProgramCycle`. Drift and cycle have identical
  // members, so the tag is all that tells them apart and cannot be inferred from the other keys.
  static const auto desc = qj::tagged<LinkedProgram>("LinkedProgram", "kind", &LinkedProgram::value)
                               .variant<LinkedProgramDrift>("drift", "Drift")
                               .variant<LinkedProgramCycle>("cycle", "Cycle")
                               .variant<LinkedProgramCurve>("curve", "Curve");
  return desc;
}

const qj::RecordDesc<LinkedBinding>& describe(qj::tag<LinkedBinding>) {
  // Both members are required, so a binding cannot exist without a program. Having no link at all
  // is expressed one level up, by the optional in `parse_linked_binding`.
  static const auto desc = qj::record<LinkedBinding>("LinkedBinding")
                               .field("timeWarpAmount", &LinkedBinding::timeWarpAmount)
                               .required()
                               .field("program", &LinkedBinding::program)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

const qj::RecordDesc<BeatSettings>& describe(qj::tag<BeatSettings>) {
  // No field carries a mark and unknown keys are not denied, which makes this record lenient. An
  // empty object gives automatic tempo, 120 bpm, phase 0, hold 1.75 and confirm 0; {"bpm": 90}
  // changes only the tempo value. The defaults live in the struct's initializers, so editing those
  // changes how settings with missing keys are read. The field order here is also the order of
  // writing.
  static const auto desc = qj::record<BeatSettings>("BeatSettings")
                               .field("tempoMode", &BeatSettings::tempoMode)
                               .field("bpm", &BeatSettings::bpm)
                               .field("phaseSecs", &BeatSettings::phaseSecs)
                               .field("holdSecs", &BeatSettings::holdSecs)
                               .field("changeConfirmSecs", &BeatSettings::changeConfirmSecs);
  return desc;
}

std::expected<ParamRange, std::string> parse_param_range(const qj::Value& v) {
  return qj::from_value<ParamRange>(v);
}
std::expected<Envelope, std::string> parse_envelope(const qj::Value& v) {
  return qj::from_value<Envelope>(v);
}
// Reads the nested envelope in the same pass through its own descriptor, so an envelope with a
// missing member fails the whole source. `parse_envelope` serves callers that hold an envelope by
// itself.
std::expected<AudioSource, std::string> parse_audio_source(const qj::Value& v) {
  return qj::from_value<AudioSource>(v);
}
std::expected<MotionOptions, std::string> parse_motion_options(const qj::Value& v) {
  return qj::from_value<MotionOptions>(v);
}
std::expected<AudioSourceKind, std::string> parse_audio_source_kind(const qj::Value& v) {
  return qj::from_value<AudioSourceKind>(v);
}
std::expected<AudioFeature, std::string> parse_audio_feature(const qj::Value& v) {
  return qj::from_value<AudioFeature>(v);
}
std::expected<HitResponse, std::string> parse_hit_response(const qj::Value& v) {
  return qj::from_value<HitResponse>(v);
}
std::expected<MotionDirection, std::string> parse_motion_direction(const qj::Value& v) {
  return qj::from_value<MotionDirection>(v);
}
std::expected<MotionShape, std::string> parse_motion_shape(const qj::Value& v) {
  return qj::from_value<MotionShape>(v);
}
// There are three outcomes to tell apart: an error, a success holding none, and a success holding
// a value. Null is a success, while an unlisted name such as "tom" is an error, so testing the
// outer `expected` alone does not show that a source was given.
std::expected<std::optional<DrumHitSource>, std::string> parse_optional_drum_hit_source(
    const qj::Value& v) {
  return qj::from_value<std::optional<DrumHitSource>>(v);
}
std::expected<std::optional<TempoMode>, std::string> parse_optional_tempo_mode(const qj::Value& v) {
  return qj::from_value<std::optional<TempoMode>>(v);
}

std::expected<LinkedProgram, std::string> parse_linked_program(const qj::Value& v) {
  return qj::from_value<LinkedProgram>(v);
}
// Takes a `qj::Content` where the neighbouring functions take a `qj::Value`. The result is the
// whole list or an error, so one malformed keyframe leaves the caller with no partial list.
std::expected<std::vector<GeneratedKeyframe>, std::string> parse_generated_keyframes(
    const qj::Content& c) {
  return qj::from_content<std::vector<GeneratedKeyframe>>(c);
}
std::expected<std::optional<LinkedBinding>, std::string> parse_linked_binding(const qj::Value& v) {
  return qj::from_value<std::optional<LinkedBinding>>(v);
}

std::expected<BeatSettings, std::string> parse_beat_settings(const qj::Value& v) {
  return qj::from_value<BeatSettings>(v);
}
std::expected<TempoMode, std::string> parse_tempo_mode(const qj::Value& v) {
  return qj::from_value<TempoMode>(v);
}
// Uses the same descriptor as `parse_beat_settings`, so defaults and skipped keys behave alike in
// both. Text that is not valid JSON is reported through the same error string.
std::expected<BeatSettings, std::string> parse_beat_settings_text(std::string_view text) {
  return qj::from_text<BeatSettings>(text);
}
// The text is JSON and not a bare word: the manual mode is "manual" with its quotation marks
// included in the text.
std::expected<TempoMode, std::string> parse_tempo_mode_text(std::string_view text) {
  return qj::from_text<TempoMode>(text);
}

}  // namespace quorvane::renderer
