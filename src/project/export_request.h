// Records of an animation export, preview or playback request: the request's own timeline
// (`export_request::AnimationProject` with 8 members, its 4-member tracks and 7-member
// keyframes, whose easing is the closed `KeyframeInterpolation`), the export settings
// `AnimationExportConfig` and its optional audio track `AudioExportConfig`.
//
// They are only read, from the JSON values of command arguments. The front end may pass the
// project document's timeline in its object form: its extra members are skipped; its array
// forms are not interchangeable with these.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "effects/shared/enumerations.h"
#include "json/record.h"
#include "project/timeline_members.h"

namespace quorvane::project {

namespace qj = quorvane::json;

namespace export_request {

using effects::KeyframeInterpolation;

struct Keyframe {
  std::string id;
  std::optional<std::string> name;
  double timestamp = 0;
  qj::Value value;
  KeyframeInterpolation interpolation = KeyframeInterpolation::linear;
  std::optional<std::array<double, 4>> bezier;
  bool disabled = false;
  bool operator==(const Keyframe&) const = default;
};
inline const auto& describe(qj::tag<Keyframe>) {
  using R = Keyframe;
  static const auto desc = [] {
    auto d = qj::record<R>("Keyframe");
    describe_keyframe_head(d).field("disabled", &R::disabled).omit_false();
    return d;
  }();
  return desc;
}

struct AnimationTrack {
  std::string id;
  std::string effectId;
  std::string parameterPath;
  std::vector<Keyframe> keyframes;
  // Set for a discrete parameter: blended values are rounded to a multiple of it.
  std::optional<double> step;
  bool operator==(const AnimationTrack&) const = default;
};
inline const auto& describe(qj::tag<AnimationTrack>) {
  using R = AnimationTrack;
  static const auto desc = [] {
    auto d = qj::record<R>("AnimationTrack");
    describe_animation_track_head(d).field("step", &R::step).omit_none();
    return d;
  }();
  return desc;
}

struct AnimationProject {
  std::string id;
  std::string name;
  double duration = 0;
  double frameRate = 0;
  uint32_t frameStep = 1;  // 0 acts as 1 for the frame renderer
  std::vector<AnimationTrack> tracks;
  std::string createdAt;
  std::string updatedAt;
  bool operator==(const AnimationProject&) const = default;
};
inline const auto& describe(qj::tag<AnimationProject>) {
  using R = AnimationProject;
  static const auto desc = [] {
    auto d = qj::record<R>("AnimationProject");
    describe_animation_project_head(d)
        .field("tracks", &R::tracks)
        .required()
        .field("createdAt", &R::createdAt)
        .required()
        .field("updatedAt", &R::updatedAt)
        .required();
    return d;
  }();
  return desc;
}

}  // namespace export_request

// The audio track of an exported file; values are judged by the export, not here.
struct AudioExportConfig {
  std::string sourcePath;
  double trimInSecs = 0;
  std::optional<double> trimOutSecs;
  std::optional<double> startOffsetSecs;
  std::optional<double> outputDurationSecs;
  std::optional<double> volume;
  bool enabled = false;
  bool operator==(const AudioExportConfig&) const = default;
};
inline const auto& describe(qj::tag<AudioExportConfig>) {
  using R = AudioExportConfig;
  static const auto desc = qj::record<R>("AudioExportConfig")
                               .field("sourcePath", &R::sourcePath)
                               .required()
                               .field("trimInSecs", &R::trimInSecs)
                               .required()
                               .field("trimOutSecs", &R::trimOutSecs)
                               .omit_none()
                               .field("startOffsetSecs", &R::startOffsetSecs)
                               .omit_none()
                               .field("outputDurationSecs", &R::outputDurationSecs)
                               .omit_none()
                               .field("volume", &R::volume)
                               .omit_none()
                               .field("enabled", &R::enabled)
                               .required();
  return desc;
}

using AnimationFormat = effects::AnimationExportFormat;
using AnimationCodec = effects::AnimationVideoCodec;

// The `config` of export_animation and retry_encode_animation.
struct AnimationExportConfig {
  std::string outputPath;
  AnimationFormat format = AnimationFormat::mp4;
  AnimationCodec codec = AnimationCodec::h264;
  uint8_t quality = 0;
  std::tuple<uint32_t, uint32_t> resolution;  // width, height
  double frameRate = 0;
  std::optional<AudioExportConfig> audio;
  bool keepFrames = false;
  bool operator==(const AnimationExportConfig&) const = default;
};
inline const auto& describe(qj::tag<AnimationExportConfig>) {
  using R = AnimationExportConfig;
  static const auto desc = qj::record<R>("AnimationExportConfig")
                               .field("outputPath", &R::outputPath)
                               .required()
                               .field("format", &R::format)
                               .required()
                               .field("codec", &R::codec)
                               .required()
                               .field("quality", &R::quality)
                               .required()
                               .field("resolution", &R::resolution)
                               .required()
                               .field("frameRate", &R::frameRate)
                               .required()
                               .field("audio", &R::audio)
                               .omit_none()
                               .field("keepFrames", &R::keepFrames);
  return desc;
}

// Readers of the command arguments (borrowed values; texts are copied).
std::expected<export_request::AnimationProject, std::string> read_export_animation_project(
    const qj::Value& v);
std::expected<AnimationExportConfig, std::string> read_animation_export_config(const qj::Value& v);
// The member `audio`: null gives none.
std::expected<std::optional<AudioExportConfig>, std::string> read_audio_export_config(
    const qj::Value& v);
// The `tracks` of a preset's animation, from a value the preset preview takes over.
std::expected<std::vector<export_request::AnimationTrack>, std::string> read_export_tracks(
    qj::Value&& v);

}  // namespace quorvane::project
