/*
 * Maps the progress of nested render items onto one overall range and turns event payloads into
 * JSON text. Scopes are values: each step down returns a new one with a narrower range or a longer
 * ancestor list, and a report reads it without changing it.
 */
#include "records/event_payloads.h"

#include <algorithm>
#include <limits>

namespace quorvane::records {

RenderProgressScope RenderProgressScope::item(uint32_t index, uint32_t count,
                                              std::string label) const {
  RenderProgressScope s;
  const double span = end_ - start_;
  // An empty level divides by 1 instead of 0.
  const double n = count == 0 ? 1.0 : static_cast<double>(count);
  // In a 0..1 scope, index 1 of 4 covers 0.25 to 0.5 and is shown as item 2.
  s.start_ = start_ + span * static_cast<double>(index) / n;
  s.end_ = start_ + span * (static_cast<double>(index) + 1.0) / n;
  // Stays at the maximum instead of wrapping to 0.
  s.index_ = index == std::numeric_limits<uint32_t>::max() ? index : index + 1;
  s.total_ = count;
  s.name_ = std::move(label);
  s.ancestors_ = ancestors_;
  return s;
}

// Keeps the range but not the item, so reports have null effect members until item() is called on
// the result.
RenderProgressScope RenderProgressScope::container(std::string container_id) const {
  RenderProgressScope s;
  s.start_ = start_;
  s.end_ = end_;
  s.ancestors_ = ancestors_;
  s.ancestors_.push_back({std::move(container_id), index_.value_or(1), total_.value_or(1)});
  return s;
}

RenderProgressEvent RenderProgressScope::report(uint64_t generation, float f) const {
  const float clamped = std::clamp(f, 0.0f, 1.0f);  // a NaN fraction stays NaN and is written null
  RenderProgressEvent e;
  e.generation = generation;
  // Half of a 0.25..0.5 scope gives 0.375 overall, while effectValue stays 0.5.
  e.value = static_cast<float>(
      std::clamp(start_ + static_cast<double>(clamped) * (end_ - start_), 0.0, 1.0));
  e.effectIndex = index_;
  e.effectTotal = total_;
  if (index_) e.effectValue = clamped;  // outside an item all four effect members are null
  e.effectName = name_;
  e.ancestors = ancestors_;
  return e;
}

RenderProgressEvent render_finished_event(uint64_t generation) {
  RenderProgressEvent e;
  e.generation = generation;
  e.value = 1.0f;
  return e;
}

double live_analysis_time_secs(uint64_t windows) {
  constexpr float hop = 512.0f / 44100.0f;
  constexpr float window = 2048.0f / 44100.0f;
  // Guards the unsigned subtraction: 0 windows give the same 2048 samples as 1, and 3 windows give
  // 3072 samples, about 0.0697 s.
  const float steps = windows > 1 ? static_cast<float>(windows - 1) : 0.0f;
  const float secs = steps * hop + window;
  return static_cast<double>(secs);
}

std::string write_render_progress_event(const RenderProgressEvent& e) {
  return qj::to_text(e);
}
std::string write_live_audio_frame_response(const LiveAudioFrameResponse& r) {
  return qj::to_text(r);
}
std::string write_automation_request(const AutomationRequest& r) {
  return qj::to_text(r);
}
std::string write_animation_progress_event(const AnimationProgressEvent& e) {
  return qj::to_text(e);
}

}  // namespace quorvane::records
