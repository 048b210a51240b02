// Payloads of the events that the native side sends to the web front end: the progress of
// a layer-stack render ("quorvane:render-progress"), the latest live-audio analysis frame
// ("quorvane:live-audio-frame", also the result of get_live_audio_frame), a call forwarded
// from an automation client ("quorvane:automation-request") and the progress of an
// animation export ("animation:progress").
//
// Each payload is written as compact JSON, members in declaration order; 32-bit members in
// the shortest form that reads back as the same 32-bit value, whole values with ".0"; NaN
// and infinities as null; an optional member without a value as null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::records {

namespace qj = quorvane::json;

// ---------------------------------------------------------------------------------------
// Render progress.

// One container that encloses the item being rendered.
struct ContainerPosition {
  std::string containerId;
  uint32_t indexInContainer = 1;  // the container's own effectIndex (1 when none)
  uint32_t totalInContainer = 1;  // the container's own effectTotal (1 when none)
};

struct RenderProgressEvent {
  uint64_t generation = 0;
  float value = 0.0f;                        // whole render, 0..1
  std::optional<uint32_t> effectIndex;       // 1-based position at its level; none outside an item
  std::optional<uint32_t> effectTotal;       // items at that level
  std::optional<float> effectValue;          // progress within the item, 0..1
  std::optional<std::string> effectName;     // display label of the item
  std::vector<ContainerPosition> ancestors;  // outermost first
};

// A scope of the overall progress, as the stack renderers open them: the root scope of a
// render, one scope per item of a level, and one per container descended into.
class RenderProgressScope {
public:
  // The root scope of a render: range 0..1, no item, no ancestors.
  RenderProgressScope() = default;

  // The scope of item `index` (from 0) of a level of `count` items.
  RenderProgressScope item(uint32_t index, uint32_t count, std::string label) const;
  // The scope inside a container whose own item scope is this one.
  RenderProgressScope container(std::string container_id) const;
  // The report of fraction `f` within this scope (the effect members, effectValue included,
  // are null outside an item).
  RenderProgressEvent report(uint64_t generation, float f) const;

  double start() const { return start_; }
  double end() const { return end_; }

private:
  double start_ = 0.0;
  double end_ = 1.0;
  std::optional<uint32_t> index_;
  std::optional<uint32_t> total_;
  std::optional<std::string> name_;
  std::vector<ContainerPosition> ancestors_;
};

// The report a render command sends when its render has finished.
RenderProgressEvent render_finished_event(uint64_t generation);

// ---------------------------------------------------------------------------------------
// Live audio.

struct LiveOnset {
  uint64_t index = 0;
  float ageSecs = 0.0f;
  float strength = 0.0f;
  std::array<float, 32> detailedBands{};
  float kickStrength = 0.0f;
  float snareStrength = 0.0f;
  float hihatStrength = 0.0f;
};

struct LiveBeat {
  uint64_t index = 0;
  float ageSecs = 0.0f;
  float strength = 0.0f;
};

struct LiveTempo {
  float bpm = 0.0f;
  float confidence = 0.0f;
  float intervalSecs = 0.0f;
  float phaseSecs = 0.0f;
  bool locked = false;
};

struct LiveAudioFrame {
  float rms = 0.0f;
  std::array<float, 8> bands{};
  std::array<float, 32> detailedBands{};
  std::vector<float> detailedBandEdgesHz;
  std::vector<LiveOnset> recentOnsets;
  std::vector<LiveBeat> recentBeats;
  std::optional<LiveTempo> tempo;
  float peak = 0.0f;
  double analysisTimeSecs = 0.0;
  double tMs = 0.0;
};

struct LiveAudioFrameResponse {
  std::optional<LiveAudioFrame> frame;
  std::optional<std::string> error;
};

// Seconds of audio analysed up to the end of the latest window after `windows` windows of
// 2048 samples taken every 512 samples at 44100 samples per second, computed in 32-bit
// floating point as the live analysis does.
double live_analysis_time_secs(uint64_t windows);

// ---------------------------------------------------------------------------------------
// Automation and animation export.

struct AutomationRequest {
  std::string requestId;
  std::string clientId;
  std::string method;
  qj::Value params;  // written as held
  uint64_t expiresAtUnixMs = 0;
};

enum class AnimationProgressStatus : uint8_t {
  idle,
  temporal_preroll,
  rendering,
  encoding,
  completed,
  error
};

struct AnimationProgressEvent {
  uint32_t currentFrame = 0;
  uint32_t totalFrames = 0;
  float percentage = 0.0f;
  std::optional<double> estimatedTimeRemaining;
  AnimationProgressStatus status = AnimationProgressStatus::idle;
  std::optional<std::string> message;
};

// ---------------------------------------------------------------------------------------
// Descriptions.

inline const auto& describe(qj::tag<ContainerPosition>) {
  using R = ContainerPosition;
  static const auto desc = qj::record<R>("ContainerPosition")
                               .field("containerId", &R::containerId)
                               .field("indexInContainer", &R::indexInContainer)
                               .field("totalInContainer", &R::totalInContainer);
  return desc;
}
inline const auto& describe(qj::tag<RenderProgressEvent>) {
  using R = RenderProgressEvent;
  static const auto desc = qj::record<R>("RenderProgressEvent")
                               .field("generation", &R::generation)
                               .field("value", &R::value)
                               .field("effectIndex", &R::effectIndex)
                               .field("effectTotal", &R::effectTotal)
                               .field("effectValue", &R::effectValue)
                               .field("effectName", &R::effectName)
                               .field("ancestors", &R::ancestors);
  return desc;
}
inline const auto& describe(qj::tag<LiveOnset>) {
  using R = LiveOnset;
  static const auto desc = qj::record<R>("LiveOnset")
                               .field("index", &R::index)
                               .field("ageSecs", &R::ageSecs)
                               .field("strength", &R::strength)
                               .field("detailedBands", &R::detailedBands)
                               .field("kickStrength", &R::kickStrength)
                               .field("snareStrength", &R::snareStrength)
                               .field("hihatStrength", &R::hihatStrength);
  return desc;
}
inline const auto& describe(qj::tag<LiveBeat>) {
  using R = LiveBeat;
  static const auto desc = qj::record<R>("LiveBeat")
                               .field("index", &R::index)
                               .field("ageSecs", &R::ageSecs)
                               .field("strength", &R::strength);
  return desc;
}
inline const auto& describe(qj::tag<LiveTempo>) {
  using R = LiveTempo;
  static const auto desc = qj::record<R>("LiveTempo")
                               .field("bpm", &R::bpm)
                               .field("confidence", &R::confidence)
                               .field("intervalSecs", &R::intervalSecs)
                               .field("phaseSecs", &R::phaseSecs)
                               .field("locked", &R::locked);
  return desc;
}
inline const auto& describe(qj::tag<LiveAudioFrame>) {
  using R = LiveAudioFrame;
  static const auto desc = qj::record<R>("LiveAudioFrame")
                               .field("rms", &R::rms)
                               .field("bands", &R::bands)
                               .field("detailedBands", &R::detailedBands)
                               .field("detailedBandEdgesHz", &R::detailedBandEdgesHz)
                               .field("recentOnsets", &R::recentOnsets)
                               .field("recentBeats", &R::recentBeats)
                               .field("tempo", &R::tempo)
                               .field("peak", &R::peak)
                               .field("analysisTimeSecs", &R::analysisTimeSecs)
                               .field("tMs", &R::tMs);
  return desc;
}
inline const auto& describe(qj::tag<LiveAudioFrameResponse>) {
  using R = LiveAudioFrameResponse;
  static const auto desc =
      qj::record<R>("LiveAudioFrameResponse").field("frame", &R::frame).field("error", &R::error);
  return desc;
}
inline const auto& describe(qj::tag<AutomationRequest>) {
  using R = AutomationRequest;
  static const auto desc = qj::record<R>("AutomationRequest")
                               .field("requestId", &R::requestId)
                               .field("clientId", &R::clientId)
                               .field("method", &R::method)
                               .field("params", &R::params)
                               .field("expiresAtUnixMs", &R::expiresAtUnixMs);
  return desc;
}
inline const auto& describe(qj::tag<AnimationProgressStatus>) {
  static const auto desc = qj::enumeration<AnimationProgressStatus>(
      {"idle", "temporal-preroll", "rendering", "encoding", "completed", "error"});
  return desc;
}
inline const auto& describe(qj::tag<AnimationProgressEvent>) {
  using R = AnimationProgressEvent;
  static const auto desc = qj::record<R>("AnimationProgressEvent")
                               .field("currentFrame", &R::currentFrame)
                               .field("totalFrames", &R::totalFrames)
                               .field("percentage", &R::percentage)
                               .field("estimatedTimeRemaining", &R::estimatedTimeRemaining)
                               .field("status", &R::status)
                               .field("message", &R::message);
  return desc;
}

// Event names.
inline constexpr std::string_view render_progress_event_name = "quorvane:render-progress";
inline constexpr std::string_view live_audio_frame_event_name = "quorvane:live-audio-frame";
inline constexpr std::string_view automation_request_event_name = "quorvane:automation-request";
inline constexpr std::string_view animation_progress_event_name = "animation:progress";

// The compact JSON text of a payload.
std::string write_render_progress_event(const RenderProgressEvent& e);
std::string write_live_audio_frame_response(const LiveAudioFrameResponse& r);
std::string write_automation_request(const AutomationRequest& r);
std::string write_animation_progress_event(const AnimationProgressEvent& e);

}  // namespace quorvane::records
