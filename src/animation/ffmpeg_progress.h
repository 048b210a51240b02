#pragma once
// The export's progress report, sent to every web view as "animation:progress": frames done
// in the current phase, a percentage, an estimate of the seconds left, a status and a
// message. `emit_animation_progress` goes through a clock that restarts whenever the status
// changes; the encode start, the success and FFmpeg's own progress lines are sent directly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/event_payloads.h"

namespace quorvane::animation {

inline constexpr std::string_view kAnimationProgressEvent = "animation:progress";

using AnimationProgressStatus = records::AnimationProgressStatus;
using AnimationProgressEvent = records::AnimationProgressEvent;

// The payload as JSON text, keys in the order of the record.
std::string progress_event_json(const AnimationProgressEvent& event);

// Receives every event; a failure to deliver is the sink's own business.
using ProgressSink = std::function<void(const AnimationProgressEvent&)>;

// current ÷ total × 100 in single precision; 0 for a total of 0.
float progress_percentage(uint32_t current, uint32_t total);
// elapsed ÷ current × (total − current) while 0 < current < total and time has passed.
std::optional<double> progress_estimate(uint32_t current, uint32_t total, double elapsed_seconds);

struct AnimationProgressClock {
  std::mutex mutex;
  std::optional<AnimationProgressStatus> phase;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// A sink and the export's clock.
struct ProgressReporter {
  ProgressSink sink;
  std::shared_ptr<AnimationProgressClock> clock = std::make_shared<AnimationProgressClock>();
};

// Without a message: "Preparing temporal history {} / {}" for the pre-roll, "Rendering frame
// {} of {}" for every other status.
void emit_animation_progress(const ProgressReporter& reporter, AnimationProgressStatus status,
                             uint32_t current, uint32_t total,
                             std::optional<std::string> message = std::nullopt);

// The direct events: "Starting encode…" and "Export completed!".
AnimationProgressEvent encode_start_event(uint32_t total);
AnimationProgressEvent export_completed_event(uint32_t total);

}  // namespace quorvane::animation
