/*
 * Runs the live performance clock: callers change the shared fields under the clock lock, while a
 * pulse task emits the events from its own strand. A start or a retune first retires the old task
 * and then creates a new one, so the token the new task captures is the one just published. The
 * task never takes the lock and learns from the token cell or its abort flag that it has been
 * replaced. A page-load hook, installed at start-up in front of the existing handler, stops the
 * clock when the main page reloads.
 */
#include "realtime_output/clock.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "logging/log.h"

namespace quorvane::realtime_output {
namespace {

constexpr std::string_view kTarget = "quorvane::realtime_output";

// +1, going on at 1 after the largest value.
std::uint64_t advance(std::uint64_t value) {
  // A plain increment would wrap to 0, the value that the generation and the token hold before the
  // first start.
  return value == std::numeric_limits<std::uint64_t>::max() ? 1 : value + 1;
}

// The returned guard keeps the lock until the caller's scope ends, so a caller's check of the
// fields and the change that follows form one step.
base::Poisonable<LiveClockFields>::Guard lock_clock(LivePerformanceClockState& state) {
  auto guard = state.clock.lock(kLiveClockPoisonedText);
  if (!guard) throw std::runtime_error(guard.error());
  return std::move(*guard);
}

}  // namespace

// One run of pulses at a fixed rate. Every handler captures shared_from_this, so the task lives
// until its last handler has run, even after the state has let go of it. It must therefore be
// owned by a shared_ptr before begin is called, which is why the constructor does not start it.
class LiveClockPulseTask : public std::enable_shared_from_this<LiveClockPulseTask> {
public:
  using Clock = std::chrono::steady_clock;

  LiveClockPulseTask(const LiveClockRuntime& runtime, std::chrono::nanoseconds period,
                     std::shared_ptr<std::atomic<std::uint64_t>> token_cell, std::uint64_t token,
                     std::uint64_t generation, double target_fps)
      : strand_(asio::make_strand(runtime.executor)),
        timer_(strand_),
        events_(runtime.events),
        start_(Clock::now()),
        period_(period),
        token_cell_(std::move(token_cell)),
        token_(token),
        generation_(generation),
        target_fps_(target_fps) {}

  void begin() {
    asio::post(strand_, [self = shared_from_this()] {
      // The schedule counts from construction, not from the moment this handler runs, so a delay
      // in posting does not shift the deadlines. The first pulse is due one period after start_.
      self->timer_.expires_at(self->start_ + self->period_);
      self->wait();
    });
  }

  // Asks the task to end; it does not wait for it.
  void abort() {
    // The flag goes up before the cancel is posted. A tick that is already queued completes
    // without an error code and cancel can no longer reach it; only the flag stops that one.
    aborted_.store(true, std::memory_order_release);
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

private:
  void wait() {
    // The timer was built on the strand, so this handler runs there too and needs no lock for the
    // sequence or the timer.
    timer_.async_wait([self = shared_from_this()](const std::error_code& ec) { self->tick(ec); });
  }

  void tick(const std::error_code& ec) {
    if (ec || aborted_.load(std::memory_order_acquire)) return;
    // Catches a replacement even before the abort flag is seen, because retire_task publishes the
    // new token first.
    if (token_cell_->load(std::memory_order_acquire) != token_) return;
    // Raised before the emit, so the first pulse is 1 and a failed emit still uses up its number,
    // leaving a gap for the page.
    sequence_ = advance(sequence_);
    emit();
    // The first deadline of the schedule after now: a late tick has fired once, the ones
    // missed meanwhile are skipped.
    const auto now = Clock::now();
    // Whole periods elapsed, plus one. With a 100 ms period, the tick due at 200 ms that gets here
    // at 350 ms yields 3 + 1 = 4, so the next deadline is 400 ms and the one at 300 ms is skipped.
    // Counting from start_ keeps lateness from adding up. The period is never 0, since
    // live_clock_period caps the rate.
    const auto due = (now - start_) / period_ + 1;
    timer_.expires_at(start_ + due * period_);
    wait();
  }

  void emit() {
    const std::string payload = live_clock_pulse_json(
        {.generation = generation_, .sequence = sequence_, .target_fps = target_fps_});
    // A missing event channel is treated as a failed emit, so it goes through the same once-only
    // logging.
    std::expected<void, std::string> sent =
        events_ ? events_->emit(kLiveClockPulseEvent, payload, "main")
                : std::unexpected(std::string("no event channel"));
    // A delivered pulse rearms the log: if pulses 3, 4 and 6 fail and 5 gets through, 3 and 6 are
    // logged.
    if (sent) {
      failure_reported_ = false;
    } else if (!failure_reported_) {
      failure_reported_ = true;
      QV_DEBUG(kTarget, kLiveClockDeliveryUnavailableText, {"error", sent.error()},
               {"generation", generation_});
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  const std::shared_ptr<shell::ShellFramework> events_;
  const Clock::time_point start_;
  const std::chrono::nanoseconds period_;
  // Shared, not borrowed: a last tick may read the cell after the clock state has been destroyed.
  const std::shared_ptr<std::atomic<std::uint64_t>> token_cell_;
  const std::uint64_t token_;
  const std::uint64_t generation_;
  const double target_fps_;
  // Atomic because abort sets it on the caller's thread while tick reads it on the strand.
  std::atomic<bool> aborted_{false};
  // Touched on the strand only.
  std::uint64_t sequence_ = 0;
  bool failure_reported_ = false;
};

namespace {

// A new token published and the running task aborted (under the clock lock).
void retire_task(LivePerformanceClockState& state, LiveClockFields& fields) {
  fields.pulse_token = advance(fields.pulse_token);
  state.pulse_token_cell->store(fields.pulse_token, std::memory_order_release);
  // The exchange empties the handle, so retiring again finds no task and merely raises the token.
  if (auto task = std::exchange(fields.pulse_task, nullptr)) task->abort();
}

// Call it under the clock lock and after retire_task. The task copies the token and the generation
// here, so both must already have their new values; with an outdated token it would end at its
// first tick without a pulse.
void start_task(LivePerformanceClockState& state, LiveClockFields& fields,
                std::chrono::nanoseconds period, double target_fps) {
  auto task = std::make_shared<LiveClockPulseTask>(state.runtime, period, state.pulse_token_cell,
                                                   fields.pulse_token, fields.generation,
                                                   target_fps);
  task->begin();
  fields.pulse_task = std::move(task);
}

void stop_locked(LivePerformanceClockState& state, LiveClockFields& fields) {
  retire_task(state, fields);
  // The empty rate is what makes a later update or stop for this generation answer false; the
  // generation itself stays.
  fields.target_fps.reset();
  fields.running = false;
}

}  // namespace

std::expected<std::chrono::nanoseconds, std::string> live_clock_period(double target_fps) {
  // The finite test is needed for NaN, which passes both range comparisons because each of them is
  // false.
  if (!std::isfinite(target_fps) || target_fps < kLiveClockMinFps ||
      target_fps > kLiveClockMaxFps) {
    return std::unexpected(fmt::format("Live clock FPS must be finite and between 1 and {}",
                                       static_cast<int>(kLiveClockMaxFps)));
  }
  // Within the accepted range this gives 1000000000 ns at 1 fps down to 8333333 ns at 120 fps.
  return std::chrono::nanoseconds(std::llround(1e9 / target_fps));
}

std::string live_clock_pulse_json(const LivePerformanceClockPulse& pulse) {
  // Doubled braces print as single ones. The rate must be finite, since JSON has no form for
  // infinity or NaN.
  return fmt::format(R"({{"generation":{},"sequence":{},"targetFps":{}}})", pulse.generation,
                     pulse.sequence, pulse.target_fps);
}

LivePerformanceClockState::LivePerformanceClockState(LiveClockRuntime r) : runtime(std::move(r)) {}

LivePerformanceClockState::~LivePerformanceClockState() {
  // Nobody else holds the lock any more. A holder that failed earlier is no reason to abort
  // the process at its end: the lock is taken over and the task still stopped.
  if (clock.is_poisoned()) QV_ERROR(kTarget, kLiveClockDropPoisonedText);
  auto fields = clock.lock_ignoring_poison();
  // The abort does not wait, so a tick may still run afterwards; it works on its own shares of the
  // token cell and the event channel, not on this state.
  retire_task(*this, *fields);
}

std::expected<std::uint64_t, std::string> start_live_clock(LivePerformanceClockState& state,
                                                           double target_fps) {
  auto period = live_clock_period(target_fps);
  if (!period) return std::unexpected(std::move(period.error()));
  auto fields = lock_clock(state);
  retire_task(state, *fields);
  // Must come before start_task, which copies the generation into the new task's pulses.
  fields->generation = advance(fields->generation);
  fields->target_fps = target_fps;
  fields->running = true;
  start_task(state, *fields, *period, target_fps);
  return fields->generation;
}

std::expected<bool, std::string> update_live_clock(LivePerformanceClockState& state,
                                                   std::uint64_t generation, double target_fps) {
  auto period = live_clock_period(target_fps);
  if (!period) return std::unexpected(std::move(period.error()));
  auto fields = lock_clock(state);
  // The generation survives a stop, so a match alone does not prove that the clock runs; the rate
  // has to be present as well.
  if (fields->generation != generation || !fields->target_fps) return false;
  if (*fields->target_fps == target_fps) return true;
  retire_task(state, *fields);
  fields->target_fps = target_fps;
  start_task(state, *fields, *period, target_fps);
  return true;
}

bool stop_live_clock_generation(LivePerformanceClockState& state, std::uint64_t generation) {
  auto fields = lock_clock(state);
  if (fields->generation != generation || !fields->target_fps) return false;
  stop_locked(state, *fields);
  return true;
}

void stop_live_clock(LivePerformanceClockState& state) {
  auto fields = lock_clock(state);
  stop_locked(state, *fields);
}

void stop_live_clock_on_page_load(shell::App& app, shell::Webview& webview,
                                  shell::PageLoadEvent event) {
  if (event != shell::PageLoadEvent::started || webview.label() != "main") return;
  auto state = app.try_state<LivePerformanceClockState>();
  if (!state) return;
  try {
    stop_live_clock(*state);
  } catch (const std::exception& e) {
    QV_ERROR(kTarget, "could not stop the live performance clock", {"error", e.what()});
  }
}

// Ties the slot number to the table of managed states: if the table is reordered, the build fails
// instead of the clock landing in another type's slot.
static_assert(shell::kManagedStateTypes[kLivePerformanceClockStateSlot] ==
              "realtime_output::LivePerformanceClockState");

std::shared_ptr<LivePerformanceClockState> install_live_performance_clock(
    shell::StartupConfig& config, LiveClockRuntime runtime) {
  auto state = std::make_shared<LivePerformanceClockState>(std::move(runtime));
  config.states[kLivePerformanceClockStateSlot] = [state](shell::Builder& builder) {
    builder.manage(state);
  };
  // The handler already installed is moved into the new one before the assignment, so it is kept
  // and runs after the clock has been stopped.
  config.page_load.realtime_output_page_load =
      [next = std::move(config.page_load.realtime_output_page_load)](
          shell::App& app, shell::Webview& webview, shell::PageLoadEvent event) {
        stop_live_clock_on_page_load(app, webview, event);
        if (next) next(app, webview, event);
      };
  return state;
}

}  // namespace quorvane::realtime_output
