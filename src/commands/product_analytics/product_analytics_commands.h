#pragma once
// The front end's product analytics commands: begin control and status (synchronous), the
// eligibility switch (inline, through the dispatcher's own wrapper), configure, track and
// flush (on the blocking pool), with the scheduling task that a configure starts and the
// uploads it and every recorded event ask for.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "commands/auth/account.h"
#include "product_analytics/collection.h"
#include "product_analytics/scheduling.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::product_analytics {

namespace pa = quorvane::product_analytics;

// The managed state of product analytics.
struct ProductAnalyticsState : pa::ProductAnalyticsState {
  using pa::ProductAnalyticsState::ProductAnalyticsState;
};

// The schedule's clock: the monotonic time the collection and the scheduling task read, and
// the steady-clock instant at which such a time comes. The program's clock runs at the real
// pace; a test host may run it `rate` times faster, so that minutes of ticks, upload requests,
// pauses and back-offs pass in seconds with every rule unchanged.
struct ScheduleClock {
  unsigned rate = 1;
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

  pa::MonotonicTime now() const;
  std::chrono::steady_clock::time_point wake_time(pa::MonotonicTime t) const;
};

// What the scheduling task reads of the editor at a tick, and how an upload is sent.
struct AnalyticsTaskServices {
  // The clock, the Canvas Output and the live render pump's run (a source that cannot
  // answer reads as no live output).
  std::function<pa::LiveOutputReading()> read_live_output = [] { return pa::LiveOutputReading{}; };
  // Sends one batch and answers its outcome (the network part of the upload); a raised
  // stop flag asks it to drop the request in flight.
  std::function<pa::UploadOutcome(pa::ProductAnalyticsState&, const pa::UploadBatch&, const std::atomic<bool>& stop)>
      upload;
  pa::JitterSource jitter = pa::uniform_jitter;
  // When the scheduling task wakes for a tick due at a time of the collection's clock.
  std::function<std::chrono::steady_clock::time_point(pa::MonotonicTime)> wake_time = [](pa::MonotonicTime t) {
    return t;
  };
};

// Asks for an upload attempt without waiting for it.
void schedule_analytics_upload(const std::shared_ptr<ProductAnalyticsState>& state,
                               const std::shared_ptr<AnalyticsTaskServices>& services);

// Starts the scheduling task for an active collection with no task yet.
void start_analytics_timer_task(const std::shared_ptr<ProductAnalyticsState>& state,
                                const std::shared_ptr<AnalyticsTaskServices>& services);

void register_product_analytics_commands(shell::Dispatcher& dispatcher,
                                         std::shared_ptr<ProductAnalyticsState> state,
                                         std::shared_ptr<AnalyticsTaskServices> services);

// Tells the collection about the signed-in account (the account commands' hooks).
class AnalyticsAccountHooks final : public auth::AccountHooks {
public:
  explicit AnalyticsAccountHooks(std::shared_ptr<ProductAnalyticsState> state) : state_(std::move(state)) {}
  void reconcile_analytics_account(std::string_view account_id) override;
  void record_analytics_account(std::string_view account_id, std::string_view refresh_token) override;
  void clear_analytics_account() override;

private:
  std::shared_ptr<ProductAnalyticsState> state_;
};

// The program's product analytics: its one state, uploads to the maker's backend, and the
// commands registered; answers the hooks the account commands call.
auth::AccountHooks& register_product_product_analytics_commands(shell::Dispatcher& dispatcher);

// Makes the schedule's clock of the program's product analytics run `rate` times faster (the
// test host's setting); called before the commands are registered, else it has no effect.
void set_product_analytics_clock_rate(unsigned rate);

}  // namespace quorvane::commands::product_analytics
