#pragma once

// Retirement of Canvas Output presenters. A presenter that is no longer wanted leaves the
// native presenter slot for the retirement list and is closed at once; it is shut down later,
// off the event loop, under the record's retirement lock. Every caller that must not go on
// while an old presenter still runs (a native start, the window close, the exit shutdown)
// holds that lock while it waits for the list to empty, so a new presenter is never installed
// while an older one is still shutting down.
//
// A failed wait is recorded in the record's retirement failure and returned by every later
// wait until the exit shutdown clears it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "realtime_output/realtime_output_state.h"

namespace quorvane::realtime_output {

inline constexpr auto kRetiredPresenterShutdownDeadline = std::chrono::seconds(2);
inline constexpr std::string_view kWorkersNotJoinedText =
    " native Canvas Output workers could not be joined";
inline constexpr std::string_view kRetirementTaskFailedPrefix =
    "native Canvas Output retirement task failed: ";

// One retired entry as the shutdown sees it: the presenter (the entry's identity) and the
// activation it served.
struct RetiredPresenter {
  std::shared_ptr<CanvasOutputPresenter> presenter;
  uint64_t activation_generation = 0;
};

// `returned` is false only when the presenter's shutdown threw.
struct RetiredPresenterOutcome {
  std::shared_ptr<CanvasOutputPresenter> presenter;
  bool returned = false;
};

// Hands a closure to the blocking pool; nobody waits for it.
using PostBlocking = std::function<void(std::function<void()>)>;

// Shuts the presenters down one after the other, each with the 2 s deadline (a thread that
// needs longer is still joined), logging a shutdown that answered an error. Blocks.
std::vector<RetiredPresenterOutcome> shut_down_retired_presenters(
    const std::vector<RetiredPresenter>& entries);

// Shuts down every retired presenter, also those retired while it runs, and prunes them from
// the list; a recorded failure is answered at once. The caller holds the retirement lock and
// may block. Entries whose shutdown threw stay listed and fail the wait with their count.
std::expected<void, std::string> await_native_retirements(RealtimeOutputState& state);

// Waits for the retirement lock, blocking the calling thread.
AsyncPermit::Held acquire_retirement_lock_blocking(RealtimeOutputState& state);

// Once the retirement lock is free, runs `task` on the blocking pool with the lock held; the
// caller does not wait.
void run_with_retirement_lock(const std::shared_ptr<RealtimeOutputState>& state,
                              const PostBlocking& post, std::function<void()> task);

// Moves the binding serving `activation_generation` out of the native presenter slot into the
// retirement list and closes its presenter outside every lock; false when the slot holds no
// such binding.
bool retire_native_presenter(RealtimeOutputState& state, uint64_t activation_generation);

// The background retirement after a presenter was retired while its window stays: waits for
// the retirements under the lock and logs a failure. A null state does nothing.
void retire_native_presenters_task(const std::shared_ptr<RealtimeOutputState>& state,
                                   const PostBlocking& post);

}  // namespace quorvane::realtime_output
