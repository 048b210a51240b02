/*
 * Turns frame counts into progress events with a percentage, an estimate of the seconds left and a
 * default message. Emitting an event takes the start of the current phase from the reporter's
 * shared clock, derives the estimate from it and hands the event to the sink. The encode start and
 * completion events have fixed contents and use neither clock nor sink.
 */
#include "animation/ffmpeg_progress.h"


namespace quorvane::animation {

std::string progress_event_json(const AnimationProgressEvent& e) {
  return records::write_animation_progress_event(e);
}

float progress_percentage(uint32_t current, uint32_t total) {
  if (total == 0) return 0.0f;
  return static_cast<float>(current) / static_cast<float>(total) * 100.0f;
}

std::optional<double> progress_estimate(uint32_t current, uint32_t total, double elapsed) {
  if (current == 0 || current >= total || !(elapsed > 0)) return std::nullopt;
  // 25 of 100 frames after 5 s give 5 / 25 * 75 = 15 s. The guard above keeps the unsigned
  // subtraction from wrapping.
  return elapsed / current * (total - current);
}

void emit_animation_progress(const ProgressReporter& reporter, AnimationProgressStatus status,
                             uint32_t current, uint32_t total, std::optional<std::string> message) {
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard lock(reporter.clock->mutex);
    // An empty phase differs from every status, so the first event starts the clock too. The
    // restart keeps pre-roll time out of the rendering estimate. The sink runs after this lock is
    // released.
    if (reporter.clock->phase != status) {
      reporter.clock->phase = status;
      reporter.clock->started = std::chrono::steady_clock::now();
    }
    started = reporter.clock->started;
  }
  auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (elapsed < 0) elapsed = 0;
  AnimationProgressEvent e;
  e.currentFrame = current;
  e.totalFrames = total;
  e.percentage = progress_percentage(current, total);
  e.estimatedTimeRemaining = progress_estimate(current, total, elapsed);
  e.status = status;
  if (message) {
    e.message = std::move(*message);
  } else if (status == AnimationProgressStatus::temporal_preroll) {
    e.message = "Preparing temporal history " + std::to_string(current) + " / " +
                std::to_string(total);
  } else {
    e.message = "Rendering frame " + std::to_string(current) + " of " + std::to_string(total);
  }
  if (reporter.sink) reporter.sink(e);
}

AnimationProgressEvent encode_start_event(uint32_t total) {
  return {0, total, 0.0f, std::nullopt, AnimationProgressStatus::encoding,
          "Starting encode\u2026"};
}

AnimationProgressEvent export_completed_event(uint32_t total) {
  return {total, total, 100.0f, std::nullopt, AnimationProgressStatus::completed,
          "Export completed!"};
}

}  // namespace quorvane::animation
