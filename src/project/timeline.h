// Timeline records of the project document: the timeline `AnimationProject` with its keyframe
// tracks (`AnimationTrack`, `Keyframe`) and the preset instances placed on it
// (`PresetInstance`), and the animation of a preview specification (`SpecAnimation`,
// `SpecTrack`, `SpecKeyframe`).
//
// Texts are held as read: a keyframe's "interpolation" is open text here (the export request
// of export_request.h reads it as an enumeration), and no member is compared with another.
// Written in declaration order; members that are none are left out, "disabled" only when
// true, and the timeline's defaulted lists and flag only when they differ from the default.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "project/control.h"
#include "project/timeline_members.h"

namespace quorvane::project {

struct Keyframe {
  std::string id;
  std::optional<std::string> name;
  double timestamp = 0;
  qj::Value value;  // any JSON value, null included
  std::string interpolation;
  std::optional<std::array<double, 4>> bezier;  // x1, y1, x2, y2
  std::optional<std::string> presetInstanceId;
  bool disabled = false;
  bool operator==(const Keyframe&) const = default;
};
inline const auto& describe(qj::tag<Keyframe>) {
  using R = Keyframe;
  static const auto desc = [] {
    auto d = qj::record<R>("Keyframe");
    describe_keyframe_head(d)
        .field("presetInstanceId", &R::presetInstanceId)
        .omit_none()
        .field("disabled", &R::disabled)
        .omit_false();
    return d;
  }();
  return desc;
}

struct AnimationTrack {
  std::string id;
  std::string effectId;
  std::string parameterPath;
  std::vector<Keyframe> keyframes;
  std::optional<double> step;  // the array form must give it (null allowed)
  bool operator==(const AnimationTrack&) const = default;
};
inline const auto& describe(qj::tag<AnimationTrack>) {
  using R = AnimationTrack;
  static const auto desc = [] {
    auto d = qj::record<R>("AnimationTrack");
    describe_animation_track_head(d).field("step", &R::step).optional().omit_none();
    return d;
  }();
  return desc;
}

// A preset, audio driver or modulator placed on one track for a span of the timeline.
// Texts such as "overflow" or "audioDriverMode" hold any text; numbers are 64-bit floats.
struct PresetInstance {
  std::string id;
  std::optional<std::string> name;
  std::string trackId;
  std::string presetType;
  std::optional<MidiInputConfiguration> midiInput;
  std::optional<OscInputConfiguration> oscInput;
  std::optional<std::vector<ControlChoiceValue>> controlValueOptions;
  std::map<std::string, qj::Value> parameters;
  double startTime = 0;
  double endTime = 0;
  double baselineValue = 0;
  std::optional<PresetParameterRange> parameterRange;
  std::optional<std::string> overflow;
  std::optional<bool> loop;
  std::optional<std::string> linkedPresetType;
  std::optional<std::map<std::string, qj::Value>> linkedPresetParameters;
  std::optional<double> linkedPresetTimeWarpAmount;
  std::optional<double> linkedPresetDuration;
  std::optional<std::string> audioDriverMode;
  std::optional<double> motionBaseRate;
  std::optional<double> motionAudioRate;
  std::optional<double> motionHitDelta;
  std::optional<std::string> motionHitResponse;
  std::optional<double> motionHitAccelSec;
  std::optional<double> motionHitDecelSec;
  std::optional<std::string> motionDirection;
  std::optional<std::string> motionShape;
  std::optional<std::string> source;
  std::optional<std::string> bundleId;
  std::optional<std::string> bundleLabel;
  std::optional<bool> userModified;
  bool disabled = false;
  std::optional<std::string> timelineGroupId;
  std::optional<std::string> timelineGroupLabel;
  std::optional<bool> timelineGroupCollapsed;
  bool operator==(const PresetInstance&) const = default;
};
const qj::RecordDesc<PresetInstance>& describe(qj::tag<PresetInstance>);

// The project's timeline (11 members).
struct AnimationProject {
  std::string id;
  std::string name;
  double duration = 0;
  double frameRate = 0;
  uint32_t frameStep = 1;
  bool dropLastFrame = false;
  std::vector<AnimationTrack> tracks;
  std::vector<PresetInstance> presetInstances;
  std::vector<std::string> timelineCollapsedGroups;
  std::string createdAt;
  std::string updatedAt;
  bool operator==(const AnimationProject&) const = default;
};
inline const auto& describe(qj::tag<AnimationProject>) {
  using R = AnimationProject;
  static const auto desc = [] {
    auto d = qj::record<R>("AnimationProject");
    describe_animation_project_head(d)
        .field("dropLastFrame", &R::dropLastFrame)
        .omit_false()
        .field("tracks", &R::tracks)
        .required()
        .field("presetInstances", &R::presetInstances)
        .omit_empty()
        .field("timelineCollapsedGroups", &R::timelineCollapsedGroups)
        .omit_empty()
        .field("createdAt", &R::createdAt)
        .required()
        .field("updatedAt", &R::updatedAt)
        .required();
    return d;
  }();
  return desc;
}

// The timeline where it is held: null gives no timeline. The text form reads the value at
// the holding member; the borrowed form serves save_project, the consuming one the document
// of validate_mcp_creative_document.
std::expected<std::optional<AnimationProject>, std::string> parse_animation_project(
    std::string_view text);
std::expected<std::optional<AnimationProject>, std::string> parse_animation_project(
    const qj::Value& v);
std::expected<std::optional<AnimationProject>, std::string> parse_animation_project(qj::Value&& v);

// The "tracks" and "presetInstances" lists, from text and from a JSON value.
std::expected<std::vector<AnimationTrack>, std::string> deserialize_animation_tracks(
    std::string_view text);
std::expected<std::vector<AnimationTrack>, std::string> deserialize_animation_tracks(
    const qj::Value& v);
std::expected<std::vector<PresetInstance>, std::string> deserialize_preset_instance_list(
    std::string_view text);
std::expected<std::vector<PresetInstance>, std::string> deserialize_preset_instance_list(
    const qj::Value& v);

// ---------------------------------------------------------------------------------------
// Preview animation, read from the preview-spec catalogue text.

struct SpecKeyframe {
  double timestamp = 0;
  qj::Value value;
  std::optional<std::string> interpolation;  // a name the preview renderer interprets
  bool operator==(const SpecKeyframe&) const = default;
};
inline const auto& describe(qj::tag<SpecKeyframe>) {
  using R = SpecKeyframe;
  static const auto desc = qj::record<R>("SpecKeyframe")
                               .field("timestamp", &R::timestamp)
                               .required()
                               .field("value", &R::value)
                               .required()
                               .field("interpolation", &R::interpolation)
                               .omit_none();
  return desc;
}

struct SpecTrack {
  std::string parameterPath;
  std::vector<SpecKeyframe> keyframes;
  bool operator==(const SpecTrack&) const = default;
};
inline const auto& describe(qj::tag<SpecTrack>) {
  static const auto desc = qj::record<SpecTrack>("SpecTrack")
                               .field("parameterPath", &SpecTrack::parameterPath)
                               .required()
                               .field("keyframes", &SpecTrack::keyframes)
                               .required();
  return desc;
}

struct SpecAnimation {
  double duration = 0;  // seconds
  std::vector<SpecTrack> tracks;
  bool operator==(const SpecAnimation&) const = default;
};
inline const auto& describe(qj::tag<SpecAnimation>) {
  static const auto desc = qj::record<SpecAnimation>("SpecAnimation")
                               .field("duration", &SpecAnimation::duration)
                               .required()
                               .field("tracks", &SpecAnimation::tracks)
                               .required();
  return desc;
}

// The `animation` of a preview specification: null gives none.
std::expected<std::optional<SpecAnimation>, std::string> parse_spec_animation(
    std::string_view text);

}  // namespace quorvane::project
