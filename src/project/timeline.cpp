/*
 * Reads timeline data from JSON text or an already parsed value, and maps a preset instance to its
 * JSON members. Every reader forwards to the generic `from_text` or `from_value` and differs only
 * in the target type it names, which selects the record descriptions to apply. A whole timeline or
 * preview animation is read as an optional, so that null can succeed, while the lists are read as
 * plain vectors.
 */
#include "project/timeline.h"

namespace quorvane::project {

// Built on the first call and kept until the program ends, so the returned reference can be held.
// The explicit return type lets the header declare this without a body, which an `auto` return
// would not allow.
const qj::RecordDesc<PresetInstance>& describe(qj::tag<PresetInstance>) {
  using R = PresetInstance;
  // A modifier applies to the field just before it, so the two must move together. With `disabled`
  // false and `loop` holding false, the text has "loop":false but no "disabled". A member added to
  // the struct but not here would still count in `==`, yet be lost when written and read back.
  static const auto desc = qj::record<R>("PresetInstance")
                               .field("id", &R::id)
                               .required()
                               .field("name", &R::name)
                               .omit_none()
                               .field("trackId", &R::trackId)
                               .required()
                               .field("presetType", &R::presetType)
                               .required()
                               .field("midiInput", &R::midiInput)
                               .omit_none()
                               .field("oscInput", &R::oscInput)
                               .omit_none()
                               .field("controlValueOptions", &R::controlValueOptions)
                               .omit_none()
                               .field("parameters", &R::parameters)
                               .required()
                               .field("startTime", &R::startTime)
                               .required()
                               .field("endTime", &R::endTime)
                               .required()
                               .field("baselineValue", &R::baselineValue)
                               .required()
                               .field("parameterRange", &R::parameterRange)
                               .omit_none()
                               .field("overflow", &R::overflow)
                               .omit_none()
                               .field("loop", &R::loop)
                               .omit_none()
                               .field("linkedPresetType", &R::linkedPresetType)
                               .omit_none()
                               .field("linkedPresetParameters", &R::linkedPresetParameters)
                               .omit_none()
                               .field("linkedPresetTimeWarpAmount", &R::linkedPresetTimeWarpAmount)
                               .omit_none()
                               .field("linkedPresetDuration", &R::linkedPresetDuration)
                               .omit_none()
                               .field("audioDriverMode", &R::audioDriverMode)
                               .omit_none()
                               .field("motionBaseRate", &R::motionBaseRate)
                               .omit_none()
                               .field("motionAudioRate", &R::motionAudioRate)
                               .omit_none()
                               .field("motionHitDelta", &R::motionHitDelta)
                               .omit_none()
                               .field("motionHitResponse", &R::motionHitResponse)
                               .omit_none()
                               .field("motionHitAccelSec", &R::motionHitAccelSec)
                               .omit_none()
                               .field("motionHitDecelSec", &R::motionHitDecelSec)
                               .omit_none()
                               .field("motionDirection", &R::motionDirection)
                               .omit_none()
                               .field("motionShape", &R::motionShape)
                               .omit_none()
                               .field("source", &R::source)
                               .omit_none()
                               .field("bundleId", &R::bundleId)
                               .omit_none()
                               .field("bundleLabel", &R::bundleLabel)
                               .omit_none()
                               .field("userModified", &R::userModified)
                               .omit_none()
                               .field("disabled", &R::disabled)
                               .omit_false()
                               .field("timelineGroupId", &R::timelineGroupId)
                               .omit_none()
                               .field("timelineGroupLabel", &R::timelineGroupLabel)
                               .omit_none()
                               .field("timelineGroupCollapsed", &R::timelineGroupCollapsed)
                               .omit_none();
  return desc;
}

// Three outcomes are possible: an error, a success without a timeline and a success with one.
// Testing the `expected` alone does not show that a timeline exists; the optional inside needs its
// own test.
std::expected<std::optional<AnimationProject>, std::string> parse_animation_project(
    std::string_view text) {
  return qj::from_text<std::optional<AnimationProject>>(text);
}
std::expected<std::optional<AnimationProject>, std::string> parse_animation_project(
    const qj::Value& v) {
  return qj::from_value<std::optional<AnimationProject>>(v);
}
std::expected<std::optional<AnimationProject>, std::string> parse_animation_project(qj::Value&& v) {
  // `v` has a name and is an lvalue here, so without the move this would make the same borrowing
  // call as the overload above. The caller's value counts as spent afterwards, even on an error.
  return qj::from_value<std::optional<AnimationProject>>(std::move(v));
}

// The result is either the complete list or an error, so a failure never hands back the tracks
// read before it.
std::expected<std::vector<AnimationTrack>, std::string> deserialize_animation_tracks(
    std::string_view text) {
  return qj::from_text<std::vector<AnimationTrack>>(text);
}
std::expected<std::vector<AnimationTrack>, std::string> deserialize_animation_tracks(
    const qj::Value& v) {
  return qj::from_value<std::vector<AnimationTrack>>(v);
}
// Elements go through the description above: one without "trackId" fails the whole list, one
// without "name" does not.
std::expected<std::vector<PresetInstance>, std::string> deserialize_preset_instance_list(
    std::string_view text) {
  return qj::from_text<std::vector<PresetInstance>>(text);
}
std::expected<std::vector<PresetInstance>, std::string> deserialize_preset_instance_list(
    const qj::Value& v) {
  return qj::from_value<std::vector<PresetInstance>>(v);
}

std::expected<std::optional<SpecAnimation>, std::string> parse_spec_animation(
    std::string_view text) {
  return qj::from_text<std::optional<SpecAnimation>>(text);
}

}  // namespace quorvane::project
