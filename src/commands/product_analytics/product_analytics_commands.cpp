/*
 * Connects the analytics commands to the collection state and runs two background jobs, the timer
 * and the upload. Configuring with collection enabled starts the timer thread; its ticks, the
 * flush command and recorded events other than workflow activity ask for uploads. Each job has a
 * StopFlag whose handle the state can abort, and an upload also gives up when a newer generation
 * appears. Storage and network work goes to the blocking pool, so command handlers do not wait for
 * it.
 */
#include "commands/product_analytics/product_analytics_commands.h"
#include "commands/product_analytics/live_output_reading.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "commands/product_analytics/analytics_upload.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::product_analytics {

using shell::Answer;
using shell::CommandCall;
using shell::CommandResult;
using shell::Resolver;

namespace {

// A task that stops at its next wait once aborted.
class StopFlag final : public pa::TaskHandle {
public:
  // The flag is set under the mutex so that a waiter cannot test it, miss the notification and
  // then sleep on. It is never cleared, so later waits on an aborted flag return at once.
  void abort() override {
    {
      std::lock_guard<std::mutex> l(mutex_);
      aborted_ = true;
    }
    wake_.notify_all();
  }
  bool aborted() const {
    std::lock_guard<std::mutex> l(mutex_);
    return aborted_;
  }
  // Waits until `until` or the abort; true when aborted.
  bool wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> l(mutex_);
    // The predicate covers spurious wakes and an abort that came before the wait. A time already
    // past returns the flag without sleeping, which lets the timer's first tick run immediately.
    return wake_.wait_until(l, until, [this] { return aborted_; });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool aborted_ = false;
};

CommandResult status_answer(const std::expected<pa::ProductAnalyticsStatus, std::string>& status) {
  if (!status) return std::unexpected(status.error());
  return Answer::from_json_text(pa::serialize_product_analytics_status(*status));
}

// The upload task: the batch goes out on the blocking pool while this waits for the answer
// or a newer generation, whichever comes first; then the outcome is applied.
void run_upload_task(std::shared_ptr<ProductAnalyticsState> state,
                     std::shared_ptr<AnalyticsTaskServices> services, pa::UploadBatch batch,
                     std::shared_ptr<StopFlag> stop) {
  pa::UploadOutcome outcome;
  // An outdated batch, or services without an uploader, is applied as failed with no request
  // posted.
  if (state->generation_counter->load() != batch.generation || !services->upload) {
    outcome.kind = pa::UploadOutcome::Kind::failed;
  } else {
    // Read before the job is posted, so a generation change while the job is being queued still
    // ends the wait below.
    const uint64_t seen = state->generation_watch->current();
    struct Shared {
      std::mutex mutex;
      std::optional<pa::UploadOutcome> outcome;
      std::atomic<bool> stop{false};
    };
    // Owned jointly with the pool job, because this function can return while that job is still
    // inside its request.
    auto shared = std::make_shared<Shared>();
    auto watch = state->generation_watch;
    // The batch is copied, not moved, since this function needs it again to apply the outcome.
    shell::post_blocking([state, services, batch, shared, watch] {
      pa::UploadOutcome o;
      // An exception must still produce an outcome; without one the waiter would not learn that
      // the job has ended.
      try {
        o = services->upload(*state, batch, shared->stop);
      } catch (...) {
        o.kind = pa::UploadOutcome::Kind::failed;
      }
      {
        std::lock_guard<std::mutex> l(shared->mutex);
        shared->outcome = std::move(o);
      }
      // Comes after the outcome is stored and its lock released, so the waiter's check, which
      // takes the same mutex, finds the result.
      watch->poke();
    });
    const bool newer = state->generation_watch->wait_newer(seen, [&] {
      std::lock_guard<std::mutex> l(shared->mutex);
      return shared->outcome.has_value() || stop->aborted();
    });
    shared->stop = true;  // a request still in flight is dropped
    std::lock_guard<std::mutex> l(shared->mutex);
    // A newer generation wins even if an answer arrived at the same moment: the result is
    // interrupted and the answer is dropped.
    if (newer || !shared->outcome) {
      outcome.kind = pa::UploadOutcome::Kind::interrupted;
    } else {
      outcome = std::move(*shared->outcome);
    }
  }
  // An aborted task leaves the state alone and does not even report the interruption.
  if (stop->aborted()) return;
  pa::apply_upload_outcome(*state, batch, outcome, services->jitter);
}

// Read when the static clock of register_product_product_analytics_commands is built, so a rate
// set after that call has no effect on it.
std::atomic<unsigned> product_clock_rate{1};

}  // namespace

pa::MonotonicTime ScheduleClock::now() const {
  // Scales the real time since `origin`: at a rate of 60, two real seconds after the origin read
  // as 120 seconds after it.
  return origin + (std::chrono::steady_clock::now() - origin) * rate;
}

std::chrono::steady_clock::time_point ScheduleClock::wake_time(pa::MonotonicTime t) const {
  // The inverse of now(): at a rate of 60, a time 120 seconds after `origin` is reached two real
  // seconds after it.
  return origin + (t - origin) / rate;
}

// A rate of 0 is stored as 1, because wake_time divides by the rate.
void set_product_analytics_clock_rate(unsigned rate) { product_clock_rate.store(std::max(rate, 1u)); }

// Returns at once; the batch is prepared in one pool job and handed to a second. The second waits
// while a third carries out the request, so an upload in flight occupies two pool jobs.
void schedule_analytics_upload(const std::shared_ptr<ProductAnalyticsState>& state,
                               const std::shared_ptr<AnalyticsTaskServices>& services) {
  shell::post_blocking([state, services] {
    std::shared_ptr<StopFlag> stop;
    // The callback hands the state a handle and keeps the same object in `stop`, so an abort
    // through that handle reaches run_upload_task.
    auto batch = pa::prepare_analytics_upload(*state, [&stop](const pa::UploadBatch&) {
      stop = std::make_shared<StopFlag>();
      return stop;
    });
    if (!batch) return;
    shell::post_blocking([state, services, batch = std::move(*batch), stop]() mutable {
      run_upload_task(state, services, std::move(batch), stop);
    });
  });
}

void start_analytics_timer_task(const std::shared_ptr<ProductAnalyticsState>& state,
                                const std::shared_ptr<AnalyticsTaskServices>& services) {
  // The lock is held from the check until the handle is stored, so two concurrent calls cannot
  // both start a timer. An inactive collection or an existing timer makes the call do nothing.
  auto guard = state->collection->lock();
  if (!guard) return;
  auto& c = **guard;
  if (!pa::collection_active(c, state->generation_counter->load()) || c.timer_task) return;
  auto stop = std::make_shared<StopFlag>();
  // Stored before the thread starts, so an abort can reach it from its very first wait.
  c.timer_task = stop;
  // The detached thread keeps what it uses alive through its own pointers, and its loop ends once
  // `stop` is aborted.
  std::thread([state, services, stop] {
    const pa::MonotonicTime start = state->services.monotonic_now();
    pa::ActivityScheduler scheduler(start);
    pa::MonotonicTime next = start;  // the first tick comes at once
    while (!stop->wait_until(services->wake_time(next))) {
      const pa::MonotonicTime now = state->services.monotonic_now();
      const bool live = pa::live_output_shown(services->read_live_output());
      auto actions = scheduler.on_tick(now, pa::read_collection_for_tick(*state, live));
      // Recorded before the upload is requested, so that upload can already include the activity.
      // A failure to record is ignored and the ticks go on.
      if (actions.record_generation) {
        (void)shell::run_blocking<void>("", [&] {
          return pa::record_live_output_activity(*state, *actions.record_generation, actions.long_interval);
        });
      }
      if (actions.request_upload) schedule_analytics_upload(state, services);
      // Reckoned from `start` with a fresh clock reading, not from `now`, so time spent on this
      // tick's work is taken into account.
      next = pa::next_tick_after(start, state->services.monotonic_now());
    }
  }).detach();
}

void register_product_analytics_commands(shell::Dispatcher& dispatcher,
                                         std::shared_ptr<ProductAnalyticsState> state,
                                         std::shared_ptr<AnalyticsTaskServices> services) {
  (void)dispatcher.register_command("product_analytics_begin_control", [state](CommandCall&) -> CommandResult {
    auto id = pa::product_analytics_begin_control(*state);
    if (!id) return std::unexpected(std::move(id.error()));
    return Answer::from_value(json::Value(*id));
  });
  (void)dispatcher.register_command("product_analytics_status", [state](CommandCall&) -> CommandResult {
    return status_answer(pa::product_analytics_status(*state));
  });
  // Installed as an inline service rather than registered as a command, so it runs directly in its
  // caller.
  dispatcher.inline_services().set_product_analytics_activity_eligibility =
      [state](bool eligible, const std::string& token) {
        return pa::product_analytics_set_activity_eligibility(*state, eligible, token);
      };
  (void)dispatcher.register_deferred(
      "product_analytics_configure", [state, services](CommandCall& call, Resolver resolver) {
        pa::ConfigureRequest r;
        auto enabled = call.boolean("enabled");
        if (!enabled) return (void)resolver.resolve(std::unexpected(std::move(enabled.error())));
        auto disclosure = call.text("disclosureVersion");
        if (!disclosure) return (void)resolver.resolve(std::unexpected(std::move(disclosure.error())));
        auto account = call.optional_text("accountId");
        if (!account) return (void)resolver.resolve(std::unexpected(std::move(account.error())));
        auto revision = call.optional_text("consentRevision");
        if (!revision) return (void)resolver.resolve(std::unexpected(std::move(revision.error())));
        auto control = call.text("controlId");
        if (!control) return (void)resolver.resolve(std::unexpected(std::move(control.error())));
        auto request_revision = call.u64("requestRevision");
        if (!request_revision) return (void)resolver.resolve(std::unexpected(std::move(request_revision.error())));
        r.enabled = *enabled;
        r.disclosure_version = std::move(*disclosure);
        r.account_id = std::move(*account);
        r.consent_revision = std::move(*revision);
        r.control_id = std::move(*control);
        r.request_revision = *request_revision;
        // Accepted in the handler and not in the pool job, so generations follow the order in
        // which the handlers ran, whatever order the jobs run in. The worker receives the
        // generation accepted here.
        auto generation = pa::accept_configure_request(*state, r);
        if (!generation) return (void)resolver.resolve(std::unexpected(std::move(generation.error())));
        auto folder = pa::analytics_storage_dir(state->services);
        if (!folder) return (void)resolver.resolve(std::unexpected(std::move(folder.error())));
        shell::answer_from_blocking_pool(
            std::move(resolver), [state, services, r = std::move(r), folder = *folder, g = *generation]() -> CommandResult {
              std::expected<pa::ProductAnalyticsStatus, std::string> status;
              try {
                status = pa::analytics_configure_worker(*state, r, folder, g);
              } catch (...) {
                return std::unexpected(std::string(pa::kUnavailableError));
              }
              // Reached on every configuration that ends enabled; a timer already running is left
              // as it is.
              if (status && status->enabled) start_analytics_timer_task(state, services);
              return status_answer(status);
            });
      });
  (void)dispatcher.register_deferred("product_analytics_track", [state, services](CommandCall& call, Resolver resolver) {
    auto value = call.value("event");
    if (!value) return (void)resolver.resolve(std::unexpected(std::move(value.error())));
    auto event = pa::deserialize_product_event(*value);
    if (!event) return (void)resolver.resolve(std::unexpected(call.args_error("event", event.error())));
    auto token = call.text("configurationToken");
    if (!token) return (void)resolver.resolve(std::unexpected(std::move(token.error())));
    // Read before the event is moved into the job, which still needs the type to decide on an
    // upload.
    const auto type = pa::product_event_type(*event);
    // A session start parses as a valid event but is not accepted through this command.
    if (type == pa::ProductEventType::session_started) {
      return (void)resolver.resolve(std::unexpected(std::string(pa::kInvalidEventError)));
    }
    shell::answer_from_blocking_pool(
        std::move(resolver), [state, services, event = std::move(*event), token = std::move(*token), type]() mutable -> CommandResult {
          pa::Result recorded;
          try {
            recorded = pa::analytics_track_worker(*state, std::move(event), token);
          } catch (...) {
            return std::unexpected(std::string(pa::kUnavailableError));
          }
          if (!recorded) return std::unexpected(std::move(recorded.error()));
          // Workflow activity does not trigger an upload itself; it waits for another trigger,
          // such as a timer tick or a flush.
          if (type != pa::ProductEventType::workflow_activity) schedule_analytics_upload(state, services);
          return Answer::null();
        });
  });
  (void)dispatcher.register_command("product_analytics_flush", [state, services](CommandCall&) -> CommandResult {
    // The answer says only that an upload was scheduled, not that there was a batch to send or
    // that it arrived.
    schedule_analytics_upload(state, services);
    return Answer::null();
  });
}

void AnalyticsAccountHooks::reconcile_analytics_account(std::string_view account_id) {
  pa::reconcile_analytics_account(*state_, account_id);
}
void AnalyticsAccountHooks::record_analytics_account(std::string_view account_id, std::string_view refresh_token) {
  pa::record_analytics_account(*state_, account_id, refresh_token);
}
void AnalyticsAccountHooks::clear_analytics_account() { pa::clear_analytics_account(*state_); }

// The statics are built on the first call and reused by later ones, so the commands and the
// returned account hooks work on the same state. The clock has to come first, because building the
// state and the services reads its rate.
auth::AccountHooks& register_product_product_analytics_commands(shell::Dispatcher& dispatcher) {
  static const ScheduleClock clock{.rate = product_clock_rate.load()};
  static const auto state = [] {
    pa::AnalyticsServices s = pa::default_analytics_services();
    // Goes together with the `wake_time` replacement below: the timer computes ticks on the scaled
    // clock and must sleep until the matching real time. At a rate of 1 both defaults stay.
    if (clock.rate != 1) s.monotonic_now = [] { return clock.now(); };
    return std::make_shared<ProductAnalyticsState>(std::move(s));
  }();
  static const auto services = [] {
    auto s = std::make_shared<AnalyticsTaskServices>();
    if (clock.rate != 1) s->wake_time = [](pa::MonotonicTime t) { return clock.wake_time(t); };
    s->read_live_output = read_product_live_output;
    s->upload = [](pa::ProductAnalyticsState& st, const pa::UploadBatch& batch, const std::atomic<bool>& stop) {
      // Built at the first upload and kept, so later uploads use the same backend policy and
      // timeouts.
      static const AnalyticsUploadServices upload;
      return upload_analytics_batch(st, batch, upload, &stop);
    };
    return s;
  }();
  register_product_analytics_commands(dispatcher, state, services);
  static AnalyticsAccountHooks hooks(state);
  return hooks;
}

}  // namespace quorvane::commands::product_analytics
