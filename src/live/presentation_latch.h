#pragma once
// The completion latch of a live pump run's presentation, and the start-up signal of the
// pump's worker.
//
// `PresentationLatch` is a flag that is set once, when the presentation side is done with a
// run (its last frame presented), and wakes every waiter. Waits have no time limit. The
// presentation side holds the latch through a `PresentationLatchSetter`: a setter that goes
// away without having set its latch (its owner ended by an error or an exception) sets it
// then and logs the loss once, so a waiter never waits for a presentation that can no
// longer complete.
//
// `LivePumpStartupSignal` carries the worker's start-up report to the command that started
// it: pending until the first report, which is the only one that counts.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/presentation_latch.h"

namespace quorvane::live {

inline constexpr std::string_view kLiveRenderPumpLogTarget = "quorvane::live_render_pump";

// The latch itself lives with the run records of the shell.
using shell::PresentationLatch;
using shell::PresentationLatchHandle;

// The presentation side's hold on a new latch.
class PresentationLatchSetter {
public:
  PresentationLatchSetter();
  PresentationLatchSetter(PresentationLatchSetter&& other) noexcept = default;
  PresentationLatchSetter& operator=(PresentationLatchSetter&& other) noexcept;
  PresentationLatchSetter(const PresentationLatchSetter&) = delete;
  PresentationLatchSetter& operator=(const PresentationLatchSetter&) = delete;
  // Sets the latch when it was not set yet, and logs that its presentation was lost.
  ~PresentationLatchSetter();

  // The latch, for waiters.
  const PresentationLatchHandle& latch() const { return latch_; }
  void set() { latch_->set(); }

private:
  void release_unset();
  PresentationLatchHandle latch_;
};

// Waits until each latch, in list order, is set, releasing each once it is; then hands back
// `value`. An empty list returns at once.
template <class T>
T wait_presentation_latches(std::vector<PresentationLatchHandle> latches, T value) {
  for (auto& latch : latches) {
    if (latch) latch->wait();
    latch.reset();
  }
  return value;
}

// The worker's start-up report.
struct LivePumpStartupOutcome {
  enum class Kind { pending, started, ended, failed };
  Kind kind = Kind::pending;
  std::string message;  // the worker's failure text (failed only)

  friend bool operator==(const LivePumpStartupOutcome&, const LivePumpStartupOutcome&) = default;
};

class LivePumpStartupSignal {
public:
  // Stores `outcome` when the signal is still pending (a pending outcome is ignored); a
  // later report is dropped. Wakes every waiter. Answers whether it was stored.
  bool signal(LivePumpStartupOutcome outcome);
  // Blocks while the signal is pending, then answers a copy of the outcome.
  LivePumpStartupOutcome wait() const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable reported_;
  LivePumpStartupOutcome outcome_;
};

}  // namespace quorvane::live
