#pragma once
// The front end's product analytics commands: begin control and status (synchronous), the
// eligibility switch (inline, through the dispatcher's own wrapper), configure, track and
// flush (on the blocking pool), with the scheduling task that a configure starts and the
// uploads it and every recorded event ask for.

#include <functional>
#include <memory>

#include "product_analytics/collection.h"
#include "product_analytics/scheduling.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::product_analytics {

namespace pa = quorvane::product_analytics;

// The managed state of product analytics.
struct ProductAnalyticsState : pa::ProductAnalyticsState {
  using pa::ProductAnalyticsState::ProductAnalyticsState;
};

// What the scheduling task reads of the editor at a tick, and how an upload is sent.
struct AnalyticsTaskServices {
  // The clock, the Canvas Output and the live render pump's run (a source that cannot
  // answer reads as no live output).
  std::function<pa::LiveOutputReading()> read_live_output = [] { return pa::LiveOutputReading{}; };
  // Sends one batch and answers its outcome (the network part of the upload).
  std::function<pa::UploadOutcome(pa::ProductAnalyticsState&, const pa::UploadBatch&)> upload;
  pa::JitterSource jitter = pa::uniform_jitter;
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

}  // namespace quorvane::commands::product_analytics
