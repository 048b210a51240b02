/*
 * Paces a render worker against the monotonic clock and hands one frame at a time to the injected
 * step. Control passes from the startup callback to a fixed start instant, then round a loop that
 * waits for a deadline, picks a slot, checks for room on the shared transport, fills a schedule
 * and acts on the step's outcome. Three locals carry state between passes: the next slot, the
 * skips since the last published frame and that frame's sequence. The helpers turn clock readings
 * and system errors into values or failure texts.
 */
#include "live/live_loop.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "live/live_prepare.h"
#include "shell/live_pump_counters.h"

namespace quorvane::live {
namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

bool run_is_current(const shell::LivePumpRun& run) {
  return shell::live_pump_run_is_current(run.slot);
}

// "1.5s": a duration as seconds with its fraction, trailing zeros left out.
std::string duration_text(std::uint64_t seconds, std::uint32_t nanoseconds) {
  std::string out = std::to_string(seconds);
  if (nanoseconds != 0) {
    std::string fraction = std::to_string(nanoseconds);
    // Left-pads to nine digits so the fraction keeps its place value: 5000000 ns becomes
    // "005000000", then "005" once trimmed, giving "0.005s". The subtraction needs a count below
    // one second, or it would wrap.
    fraction.insert(0, 9 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out += '.' + fraction;
  }
  return out + "s";
}

// Reads the timer's expiry count so that it is no longer readable.
void consume_expiry(int fd) {
  std::uint64_t expirations = 0;
  // Only an interrupted read is repeated; the count itself is not used.
  while (::read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<double, std::string> live_unix_ms(timespec realtime) {
  // A timespec before the epoch has negative seconds but a fraction that still counts forward, so
  // -1.5 s arrives as tv_sec -2 and tv_nsec 500000000. That gives 1 second and 500000000 ns here,
  // printed as "1.5s". Adding 1 before negating keeps the smallest time_t from overflowing.
  if (realtime.tv_sec < 0) {
    // The distance back to the epoch.
    std::uint64_t seconds = static_cast<std::uint64_t>(-(realtime.tv_sec + 1));
    std::uint32_t nanoseconds = static_cast<std::uint32_t>(1000000000 - realtime.tv_nsec);
    // With tv_nsec 0 the remainder is a whole second and has to be carried: tv_sec -2 gives 1 s
    // plus 1000000000 ns, which becomes 2 s.
    if (nanoseconds == 1000000000) {
      nanoseconds = 0;
      seconds += 1;
    }
    return std::unexpected(std::string(kClockBeforeEpoch) + duration_text(seconds, nanoseconds));
  }
  // Both parts round down, so 1 s and 1999999 ns give 1001 ms, and a reading within the first
  // millisecond of the epoch gives 0 and is refused below.
  const std::uint64_t ms = static_cast<std::uint64_t>(realtime.tv_sec) * 1000 +
                           static_cast<std::uint64_t>(realtime.tv_nsec) / 1000000;
  if (ms == 0) return std::unexpected(std::string(kClockInvalidTimestamp));
  return static_cast<double>(ms);
}

std::expected<bool, std::string> wait_for_live_deadline(const shell::PumpStopEvent& stop,
                                                        const shell::PumpDeadlineTimer& timer,
                                                        CadenceTime deadline) {
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(deadline.seconds);
  when.it_value.tv_nsec = static_cast<long>(deadline.nanoseconds);
  // An all-zero it_value disarms a timerfd instead of firing it, and the poll below has no
  // timeout. One nanosecond keeps a zero deadline armed, and it expires at once.
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  if (::timerfd_settime(timer.fd(), TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    return std::unexpected(std::string(kTimerArmFailed) + errno_text(errno));
  }
  pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {timer.fd(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      // No re-arming is needed after a signal, because the timer holds an absolute time and keeps
      // running.
      if (errno == EINTR) continue;
      return std::unexpected(std::string(kDeadlineWaitFailed) + errno_text(errno));
    }
    // The stop event first, as the lower of the two.
    for (int i = 0; i < 2; ++i) {
      const short revents = fds[i].revents;
      if (revents == 0) continue;
      // The comparison is exact, so an error or hang-up bit fails the wait even when POLLIN is set
      // beside it.
      if (revents != POLLIN) {
        return std::unexpected(std::string(kDeadlineWaitReturned) + std::to_string(revents));
      }
      if (i == 0) return false;
      // The timer stays readable until its count is read, so it is drained before the deadline is
      // reported. The stop event above is left unread.
      consume_expiry(timer.fd());
      return true;
    }
  }
}

std::expected<void, LivePumpFailure> run_live_render_pump(const LiveLoopRun& live,
                                                          const LiveLoopServices& services,
                                                          LivePumpStartupSignal& startup) {
  shell::LivePumpRun& run = live.run;
  const PreparedLivePumpRun& prepared = live.prepared;
  const LiveTimeline timeline = live_timeline_of(prepared.request.project);
  const double fps = prepared.request.targetFps;

  // Start-up: what the run needs before its first frame.
  if (services.startup) {
    // An error and a false answer both leave before the `started` signal is sent; only the error
    // is passed on as a failure.
    auto go_on = services.startup();
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    if (!*go_on) return {};
  }

  // Read after the startup work, so the time that work took does not make the first frames late.
  const CadenceTime start = read_monotonic_clock();
  double start_time = prepared.request.startTimeSeconds;
  // A continued run moves its start on by the time since the anchor: a start of 2.0 s with an
  // anchor 0.5 s old is resolved as 2.5 s at slot 0.
  if (prepared.continuation_anchor) {
    const double since_anchor = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                              *prepared.continuation_anchor)
                                    .count();
    auto position = resolve_live_timeline_position(timeline, start_time + since_anchor, fps, 0);
    if (!position) return std::unexpected(render_failure(std::move(position.error())));
    start_time = position->timeline_time_seconds;
  }
  if (auto rate = check_cadence_frame_rate(fps); !rate) {
    return std::unexpected(render_failure(std::move(rate.error())));
  }
  startup.signal({LivePumpStartupOutcome::Kind::started, {}});

  // Null for a run on another transport, which then bypasses the backpressure checks and gets no
  // audio overrides.
  const auto* shared = std::get_if<shell::WindowsSharedBufferTransport>(&run.transport);
  shared_frames::SharedFrameRingState& ring =
      services.editor_ring ? *services.editor_ring : shared_frames::editor_shared_frame_ring();
  std::uint64_t next_slot = 0;
  std::uint64_t pending_skipped = 0;
  std::uint64_t sequence = 0;

  // Counts a skipped deadline (and the slots before it); false when the run is no longer
  // current and running.
  const auto skip = [&](std::uint64_t skipped) {
    // The slot given up counts along with those before it, so 2 skipped slots add 3 deadlines. The
    // local total grows only if the run's counter accepted them.
    const std::uint64_t n = shell::saturating_add(skipped, 1);
    if (!shell::add_skipped_deadlines_if_current(run.slot, n)) return false;
    pending_skipped = shell::saturating_add(pending_skipped, n);
    return true;
  };

  for (;;) {
    if (!run_is_current(run)) return {};
    auto deadline = cadence_deadline(start, fps, next_slot);
    if (!deadline) return std::unexpected(render_failure(std::move(deadline.error())));
    CadenceTime now = read_monotonic_clock();
    // The clock decides when the wait is over, not the result of the wait: a stop and an expiry
    // both lead to a new reading. If the deadline is still ahead, the run check at the top of the
    // next pass is what ends a stopped run.
    while (now < *deadline) {
      if (!run_is_current(run)) return {};
      now = read_monotonic_clock();
      if (now >= *deadline) break;
      auto waited = wait_for_live_deadline(run.stop_event, run.deadline_timer, *deadline);
      if (!waited) return std::unexpected(render_failure(std::move(waited.error())));
      now = read_monotonic_clock();
    }
    if (!run_is_current(run)) return {};

    // Waking late can pass over slots: if slot 5 was next and 7 is the newest due, 7 is chosen and
    // 2 are skipped.
    auto choice = choose_cadence_slot(cadence_elapsed(start, now), fps, next_slot);
    if (!choice) return std::unexpected(render_failure(std::move(choice.error())));
    if (services.source_generation && services.source_generation() != prepared.source_generation) {
      return std::unexpected(render_failure(std::string(kCanvasSourceChanged)));
    }
    // Advanced before the transport is checked, so a slot dropped there is not tried again and
    // `continue` goes on to a later deadline.
    next_slot = choice->chosen + 1;

    if (shared) {
      const std::uint64_t posted = run.posted_frames.load(std::memory_order_acquire);
      const std::uint64_t settled = run.settled_frames.load(std::memory_order_acquire);
      // Frames may settle between the two loads, so settled can exceed the older posted value; the
      // min turns that into 0 instead of a huge unsigned number. With 12 posted and 4 settled, 8
      // are outstanding and the slot is skipped.
      bool take = posted - std::min(posted, settled) < kMaxUnsettledSharedFrames;
      if (take) {
        const std::uint8_t state = shared_frames::live_shared_frame_ring_state(
            ring, shared->document_generation, run.run_id);
        // A lost ring ends the run with a failure, while a merely full one costs this deadline.
        if (state == shared_frames::kLiveRingUnusable) {
          return std::unexpected(present_failure(std::string(kSharedBufferOwnershipLost)));
        }
        take = state == shared_frames::kLiveRingSlotFree;
      }
      if (!take) {
        if (!skip(choice->skipped)) return {};
        continue;
      }
    }

    // The position comes from the slot number, not the wake-up time, so lateness does not shift
    // the rendered content.
    auto position = resolve_live_timeline_position(timeline, start_time, fps, choice->chosen);
    if (!position) return std::unexpected(render_failure(std::move(position.error())));
    // `deadline` belongs to the slot waited for, which is an earlier one when slots were skipped;
    // lateness is measured against the chosen slot.
    auto frame_deadline = cadence_deadline(start, fps, choice->chosen);
    if (!frame_deadline) return std::unexpected(render_failure(std::move(frame_deadline.error())));

    LiveFrameSchedule frame;
    frame.cadence_slot = choice->chosen;
    frame.skipped = choice->skipped;
    // Covers deadlines given up in earlier passes. Those passed over on the way to this frame are
    // in `skipped` alone.
    frame.pending_skipped = pending_skipped;
    frame.previous_sequence = sequence;
    frame.deadline = *frame_deadline;
    frame.cadence_start = start;
    frame.lateness_ms = cadence_lateness_ms(*frame_deadline, now);
    frame.position = *position;
    if (shared) frame.audio_overrides = run.audio_overrides.lock_ignoring_poison()->values;
    {
      // Items and revision are copied under one lock so that they belong together, and the scope
      // releases it before the step runs.
      auto parameters = run.live_parameters.lock_ignoring_poison();
      frame.items = parameters->items;
      frame.parameters_revision = parameters->revision;
    }
    frame.render_start = read_monotonic_clock();
    timespec realtime{};
    ::clock_gettime(CLOCK_REALTIME, &realtime);
    auto unix_ms = live_unix_ms(realtime);
    if (!unix_ms) return std::unexpected(render_failure(std::move(unix_ms.error())));
    frame.render_started_unix_ms = *unix_ms;

    auto outcome = services.step(frame);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    switch (outcome->kind) {
      case LiveFrameStepOutcome::Kind::published:
        // The published frame has carried the pending skips, so their count starts again from
        // zero.
        sequence = outcome->sequence;
        pending_skipped = 0;
        break;
      case LiveFrameStepOutcome::Kind::refused:
        // If the run ended meanwhile, the refused frame is counted as stale output and not as a
        // skipped deadline.
        if (!skip(choice->skipped)) {
          shell::count_stale_output_unless_requested(*run.slot.marker, run.status());
          return {};
        }
        break;
      case LiveFrameStepOutcome::Kind::stale:
        shell::count_stale_output_unless_requested(*run.slot.marker, run.status());
        return {};
      case LiveFrameStepOutcome::Kind::ended:
        return {};
    }
  }
}

}  // namespace quorvane::live
