// The playback pump: plays a project's authored animation into the editor page's shared-frame
// ring at the project's frame rate, looping, one worker per run on the blocking pool.
//
// It is the live render pump's simpler sibling: authored keyframes only, ordinary posts (no
// claim, no acknowledgements), a plain sleep until each absolute deadline, and no registry.
// A worker plays while the process-wide run counter equals its run id; anything that raises
// the counter (a stop, a newer start, a new main document) ends it at its next check. Each
// posted frame takes the next value of the frame generation counter (from 2^41) as the token
// of its slot header and its frame event. The run's end, whatever its cause, is reported
// once with "quorvane:windows-playback-stopped".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation/renderer.h"
#include "image/image_state.h"
#include "json/record.h"
#include "logging/perf.h"
#include "renderer/stack/stack_items.h"
#include "shared_frames/shared_frame_ring.h"

namespace quorvane::live {

namespace qj = quorvane::json;

inline constexpr std::string_view kPlaybackPumpLogTarget = "quorvane::windows_playback_pump";
inline constexpr std::string_view kPlaybackFrameEvent = "quorvane:windows-playback-frame";
inline constexpr std::string_view kPlaybackStoppedEvent = "quorvane:windows-playback-stopped";
inline constexpr std::uint64_t kFirstPlaybackFrameGeneration = std::uint64_t{1} << 41;

// The run counter (0 at start: the first run is 1) and the frame generation counter.
struct PlaybackPumpCounters {
  std::atomic<std::uint64_t> run{0};
  std::atomic<std::uint64_t> frame_generation{kFirstPlaybackFrameGeneration};
};

// The process's counters; tests make their own.
PlaybackPumpCounters& playback_pump_counters();
inline std::atomic<std::uint64_t>& playback_run_counter() { return playback_pump_counters().run; }
inline std::atomic<std::uint64_t>& playback_frame_generation_counter() {
  return playback_pump_counters().frame_generation;
}

// What a start hands to its worker.
struct WindowsPlaybackRequest {
  animation::AnimationProject project;
  std::vector<renderer::StackItem> items;
  std::string documentGeneration;
  std::uint64_t runId = 0;
  float previewScale = 1.0f;
  std::uint32_t startFrame = 0;
  bool dropFrames = false;
};

struct WindowsPlaybackFrameEvent {
  std::uint64_t runId = 0;
  std::uint32_t frameNumber = 0;
  double timestamp = 0;
  std::uint64_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string colorSpace;
  std::uint8_t slot = 0;
  double renderMs = 0;
  double emitMs = 0;
  std::uint32_t droppedFrames = 0;
  bool operator==(const WindowsPlaybackFrameEvent&) const = default;
};

inline const auto& describe(qj::tag<WindowsPlaybackFrameEvent>) {
  using R = WindowsPlaybackFrameEvent;
  static const auto desc = qj::record<R>("WindowsPlaybackFrameEvent")
                               .field("runId", &R::runId)
                               .field("frameNumber", &R::frameNumber)
                               .field("timestamp", &R::timestamp)
                               .field("generation", &R::generation)
                               .field("width", &R::width)
                               .field("height", &R::height)
                               .field("colorSpace", &R::colorSpace)
                               .field("slot", &R::slot)
                               .field("renderMs", &R::renderMs)
                               .field("emitMs", &R::emitMs)
                               .field("droppedFrames", &R::droppedFrames);
  return desc;
}

// `reason` "stopped" (stopped or superseded; `error` null) or "error" (with its text).
struct WindowsPlaybackStoppedEvent {
  std::uint64_t runId = 0;
  std::string reason;
  std::optional<std::string> error;
  bool operator==(const WindowsPlaybackStoppedEvent&) const = default;
};

inline const auto& describe(qj::tag<WindowsPlaybackStoppedEvent>) {
  using R = WindowsPlaybackStoppedEvent;
  static const auto desc = qj::record<R>("WindowsPlaybackStoppedEvent")
                               .field("runId", &R::runId)
                               .field("reason", &R::reason)
                               .field("error", &R::error);
  return desc;
}

using PlaybackClock = std::chrono::steady_clock;

// The frames a run plays: ceil(duration x rate) (animation/frame_count.h) clamped to
// 0 .. 2^32 - 1 (1 when below 2), the frame step (0 counts as 1), and the start frame held
// below the count and lowered to a multiple of the step.
struct PlaybackFramePlan {
  std::uint32_t frame_count = 1;
  std::uint32_t step = 1;
  std::uint32_t first_frame = 0;
};
PlaybackFramePlan plan_playback_frames(double duration, double frame_rate,
                                       std::uint32_t frame_step, std::uint32_t start_frame);

// The frame after `frame`: `frame + step` (held at 2^32 - 1), 0 from the count on.
std::uint32_t next_playback_frame(std::uint32_t frame, std::uint32_t step,
                                  std::uint32_t frame_count);

// One interval, 1 / rate seconds, or "invalid playback frame rate: {rate}" for a rate that
// is not finite, not above 0, or so small that the interval does not fit the clock.
std::expected<PlaybackClock::duration, std::string> playback_frame_interval(double frame_rate);

// What a worker reaches. The clock, the sleep and the per-frame hook are the tests'.
struct PlaybackPumpServices {
  PlaybackPumpCounters* counters = nullptr;  // null: the process's
  shared_frames::SharedFrameRingState* editor_ring = nullptr;
  const image::ImageStateManager* images = nullptr;
  animation::AnimationRenderServices render;
  // Sends an event to every web view.
  std::function<std::expected<void, std::string>(std::string_view event, std::string_view payload)>
      emit;
  std::function<PlaybackClock::time_point()> now;                   // default: steady clock
  std::function<void(PlaybackClock::time_point)> sleep_until;       // default: thread sleep
  std::function<void(std::uint32_t frame_number)> after_render;      // called after each render
};

// Plays the run until the counter moves on or a step fails, then reports the end. Returns
// when the stopped event has been sent.
void run_windows_shared_playback_pump(WindowsPlaybackRequest request,
                                      const PlaybackPumpServices& services);

}  // namespace quorvane::live
