// Per-thread state that an effect sees while `dispatch_effect` runs it: the thread's current
// video consumer (the running effect's id, read by video sources) and the thread's current
// progress reporter, with the process-wide count of reporters installed by running
// dispatches and the one-byte active flag that long CPU kernels read before looking the
// reporter up. Every setter returns what it replaced; the matching restore puts it back, so
// nested calls on one thread leave the outer values in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "video/video_consumer.h"

namespace quorvane::effects {

// The render's progress reporter; defined by the render command, only referenced here.
class RenderProgressReporter;

// Current video consumer of the calling thread (none outside dispatches); kept beside the
// video source store that reads it.
using video::current_video_consumer;
using video::restore_current_video_consumer;
using video::set_current_video_consumer;

// Current progress reporter of the calling thread (null when none).
const RenderProgressReporter* current_progress_reporter();

// Number of reporters installed by running dispatches, and the flag set while above zero.
uint64_t installed_progress_reporters();
bool progress_reporter_active();

// A progress scope: what opening it replaced. A scope opened without a reporter installed
// nothing and restores nothing.
struct ProgressScope {
  bool installed = false;
  const RenderProgressReporter* previous = nullptr;
};

// With a reporter: installs it as the thread's current one, adds one to the count and sets
// the flag when the count was zero. Without one: changes nothing.
ProgressScope open_progress_scope(const RenderProgressReporter* reporter);
// Puts the previous reporter back, lowers the count and clears the flag at zero.
void restore_progress_scope(ProgressScope scope);

// The entry and exit steps of one dispatch as one object: the constructor makes the effect
// id the current video consumer and opens the progress scope; the destructor restores the
// reporter, then the video consumer, on every way out.
class EffectThreadScope {
public:
  EffectThreadScope(std::string_view effect_id, const RenderProgressReporter* reporter);
  ~EffectThreadScope();
  EffectThreadScope(const EffectThreadScope&) = delete;
  EffectThreadScope& operator=(const EffectThreadScope&) = delete;

private:
  std::optional<std::string> previous_consumer_;
  ProgressScope progress_;
};

}  // namespace quorvane::effects
