/*
 * Keeps the calling thread's progress reporter in a thread-local pointer, and a process-wide count
 * and flag in atomics. Opening a scope saves the old pointer for the matching restore, so scopes
 * on one thread must close in reverse order of opening.
 */
#include "effects/dispatch/effect_thread_state.h"

#include <utility>

namespace quorvane::effects {

namespace {

thread_local const RenderProgressReporter* t_reporter = nullptr;

std::atomic<uint64_t> g_installed_reporters{0};
// Written plainly after the count changes: a hint, a briefly stale value only moves one
// progress check.
std::atomic<uint8_t> g_reporter_active{0};

}  // namespace

const RenderProgressReporter* current_progress_reporter() {
  return t_reporter;
}

uint64_t installed_progress_reporters() {
  return g_installed_reporters.load(std::memory_order_relaxed);
}

bool progress_reporter_active() {
  return g_reporter_active.load(std::memory_order_relaxed) != 0;
}

ProgressScope open_progress_scope(const RenderProgressReporter* reporter) {
  if (reporter == nullptr) return {};
  ProgressScope scope{true, t_reporter};
  t_reporter = reporter;
  // `fetch_add` returns the old count, so only the step from 0 to 1 sets the flag; a nested scope
  // going from 1 to 2 leaves it alone.
  if (g_installed_reporters.fetch_add(1, std::memory_order_acq_rel) == 0) {
    g_reporter_active.store(1, std::memory_order_relaxed);
  }
  return scope;
}

void restore_progress_scope(ProgressScope scope) {
  // A scope opened without a reporter never raised the count, so it must not lower it.
  if (!scope.installed) return;
  t_reporter = scope.previous;
  if (g_installed_reporters.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    g_reporter_active.store(0, std::memory_order_relaxed);
  }
}

EffectThreadScope::EffectThreadScope(std::string_view effect_id,
                                     const RenderProgressReporter* reporter)
    : previous_consumer_(set_current_video_consumer(effect_id)),
      progress_(open_progress_scope(reporter)) {}

EffectThreadScope::~EffectThreadScope() {
  restore_progress_scope(progress_);
  restore_current_video_consumer(std::move(previous_consumer_));
}

}  // namespace quorvane::effects
