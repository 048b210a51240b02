/*
 * Retires presenters in two steps: retire_native_presenter moves a binding from the slot to the
 * list and closes its presenter, and await_native_retirements later shuts the listed presenters
 * down and prunes them. Shutdowns work on a copy of the list, so the list lock is free while they
 * block. The retirement permit is either held by a blocking caller or carried along by a posted
 * task.
 */
#include "realtime_output/retirement.h"

#include <algorithm>
#include <exception>
#include <future>
#include <iterator>
#include <optional>
#include <utility>

#include "logging/log.h"
#include "realtime_output/native_scheduling.h"

namespace quorvane::realtime_output {

std::vector<RetiredPresenterOutcome> shut_down_retired_presenters(
    const std::vector<RetiredPresenter>& entries) {
  std::vector<RetiredPresenterOutcome> outcomes;
  outcomes.reserve(entries.size());
  for (const RetiredPresenter& entry : entries) {
    // A shutdown that answers an error still counts as returned and its entry is pruned; only a
    // throw keeps it listed. Catching per entry lets the remaining presenters be shut down.
    bool returned = true;
    try {
      auto shut = entry.presenter->shutdown(kRetiredPresenterShutdownDeadline);
      if (!shut) {
        QV_WARN(kLogTarget, "native Canvas Output presenter did not shut down cleanly",
                {"error", shut.error()}, {"activation_generation", entry.activation_generation});
      }
    } catch (...) {
      // The thrown value says nothing the count of unjoined workers does not.
      returned = false;
    }
    outcomes.push_back({entry.presenter, returned});
  }
  return outcomes;
}

namespace {

std::vector<RetiredPresenter> copy_retirements(RealtimeOutputState& state) {
  std::vector<RetiredPresenter> copy;
  auto list = state.lock_retirements();
  copy.reserve(list->size());
  for (const NativePresenterBinding& binding : *list) {
    copy.push_back({binding.presenter, binding.activation_generation});
  }
  return copy;
}

// Removes the entries whose presenter returned from its shutdown (their handles go with
// them, after the shutdown) and answers how many did not return.
size_t prune_returned(RealtimeOutputState& state,
                      const std::vector<RetiredPresenterOutcome>& outcomes) {
  size_t not_returned = 0;
  std::vector<const CanvasOutputPresenter*> returned;
  for (const auto& outcome : outcomes) {
    if (outcome.returned) {
      returned.push_back(outcome.presenter.get());
    } else {
      ++not_returned;
    }
  }
  // Declared outside the lock's scope so the removed bindings, handles included, are destroyed
  // after the list lock is released.
  std::vector<NativePresenterBinding> released;
  {
    auto list = state.lock_retirements();
    // Matching by presenter pointer keeps entries added since the copy was taken. If A and C of
    // [A, B, C] returned, the list becomes [B, A, C] with keep at A, and only B stays.
    auto keep = std::stable_partition(list->begin(), list->end(), [&](const auto& binding) {
      return std::find(returned.begin(), returned.end(), binding.presenter.get()) ==
             returned.end();
    });
    std::move(keep, list->end(), std::back_inserter(released));
    list->erase(keep, list->end());
  }
  return not_returned;
}

}  // namespace

std::expected<void, std::string> await_native_retirements(RealtimeOutputState& state) {
  // Each pass takes a fresh copy, so a presenter retired during one pass is shut down in the next;
  // an empty copy ends the wait.
  for (;;) {
    if (auto failure = state.lock_retirement_failure(); failure->has_value()) {
      return std::unexpected(**failure);
    }
    std::vector<RetiredPresenter> copy = copy_retirements(state);
    if (copy.empty()) return {};

    std::optional<std::string> failure;
    try {
      const auto outcomes = shut_down_retired_presenters(copy);
      if (size_t count = prune_returned(state, outcomes); count != 0) {
        failure = std::to_string(count) + std::string(kWorkersNotJoinedText);
      }
    } catch (const RealtimeOutputPoisoned&) {
      throw;  // a poisoned list lock is fatal to the caller, not a failed shutdown
    } catch (const std::exception& e) {
      failure = std::string(kRetirementTaskFailedPrefix) + e.what();
    }
    // Recording the failure makes the next wait stop at its first check instead of repeating the
    // shutdowns.
    if (failure) {
      *state.lock_retirement_failure() = *failure;
      return std::unexpected(std::move(*failure));
    }
  }
}

// Held has no default constructor or assignment, so the promise carries an optional. A thread that
// already holds the permit would block here on itself.
AsyncPermit::Held acquire_retirement_lock_blocking(RealtimeOutputState& state) {
  std::promise<std::optional<AsyncPermit::Held>> granted;
  auto held = granted.get_future();
  state.retirement_lock().acquire(
      [&granted](AsyncPermit::Held permit) { granted.set_value(std::move(permit)); });
  return std::move(*held.get());
}

void run_with_retirement_lock(const std::shared_ptr<RealtimeOutputState>& state,
                              const PostBlocking& post, std::function<void()> task) {
  state->retirement_lock().acquire(
      [state, post, task = std::move(task)](AsyncPermit::Held permit) mutable {
        // The permit travels with the task and is released when the task is done (or dropped
        // unrun).
        auto shared_permit = std::make_shared<AsyncPermit::Held>(std::move(permit));
        // std::function needs a copyable closure and Held is move-only, hence the shared pointer.
        post([state, task = std::move(task), shared_permit]() mutable {
          task();
          // Releases the permit now rather than when the last copy of the closure goes; the next
          // waiter's continuation, if any, runs inside this call.
          shared_permit.reset();
        });
      });
}

bool retire_native_presenter(RealtimeOutputState& state, uint64_t activation_generation) {
  std::optional<NativePresenterBinding> binding;
  {
    auto slot = state.lock_native_presenter();
    if (!slot->has_value() || (*slot)->activation_generation != activation_generation) {
      return false;
    }
    binding.emplace(std::move(**slot));
    slot->reset();
  }
  // Copied before the move below, which leaves binding->presenter null.
  std::shared_ptr<CanvasOutputPresenter> presenter = binding->presenter;
  state.lock_retirements()->push_back(std::move(*binding));
  presenter->close();
  return true;
}

void retire_native_presenters_task(const std::shared_ptr<RealtimeOutputState>& state,
                                   const PostBlocking& post) {
  if (!state) return;
  run_with_retirement_lock(state, post, [state] {
    std::expected<void, std::string> done;
    // A poisoned lock arrives here as an exception; nobody waits for the task, so it becomes the
    // same logged error.
    try {
      done = await_native_retirements(*state);
    } catch (const std::exception& e) {
      done = std::unexpected(std::string(e.what()));
    }
    if (!done) {
      QV_ERROR(kLogTarget, "native Canvas Output retirement did not complete",
               {"error", done.error()});
    }
  });
}

}  // namespace quorvane::realtime_output
