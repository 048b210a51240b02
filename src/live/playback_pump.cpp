/*
 * Plays one run as a loop of waiting for a deadline, rendering, posting to the ring, scheduling
 * the next frame and emitting the frame event. Before the loop the rate is validated, the frame
 * plan made and the unchanging front of the stack prepared for reuse. Deadlines build on the
 * previous deadline rather than on the current time, so render time does not accumulate as drift.
 * The run id is compared with the shared counter around each slow step. Errors and standard
 * exceptions become the failure text of the closing stopped event.
 */
#include "live/playback_pump.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "animation/frame_count.h"
#include "animation/time_varying.h"
#include "logging/log.h"

namespace quorvane::live {

namespace {

constexpr std::uint32_t kMaxFrame = std::numeric_limits<std::uint32_t>::max();

// A frame rate as the run's failure text shows it: whole values without a fraction, NaN,
// inf and -inf by name.
std::string frame_rate_text(double rate) {
  if (std::isnan(rate)) return "NaN";
  if (std::isinf(rate)) return rate > 0 ? "inf" : "-inf";
  char buffer[64];
  // The size limit keeps the cast to long long in range. A rate of -24.0 reads "-24" and -29.97
  // reads "-29.97".
  if (rate == std::trunc(rate) && std::fabs(rate) < 1e15) {
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer,
                                         static_cast<long long>(rate));
    return std::string(buffer, end);
  }
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, rate);
  return std::string(buffer, end);
}

// `seconds` as a clock duration, saturated at the clock's largest.
PlaybackClock::duration clock_duration(double seconds) {
  using Rep = PlaybackClock::duration::rep;
  const double ticks = seconds * static_cast<double>(PlaybackClock::period::den) /
                       static_cast<double>(PlaybackClock::period::num);
  // Written as a negation so that NaN also gives zero.
  if (!(ticks > 0)) return PlaybackClock::duration::zero();
  // Tested before rounding, since llround has no valid result beyond the range of its type.
  if (ticks >= static_cast<double>(std::numeric_limits<Rep>::max())) {
    return PlaybackClock::duration::max();
  }
  return PlaybackClock::duration(static_cast<Rep>(std::llround(ticks)));
}

// `t` moved on by `seconds`, held at the clock's last point.
PlaybackClock::time_point advanced(PlaybackClock::time_point t, double seconds) {
  const auto by = clock_duration(seconds);
  // The room left is compared first, because t + by could overflow.
  if (t > PlaybackClock::time_point::max() - by) return PlaybackClock::time_point::max();
  return t + by;
}

double milliseconds(PlaybackClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Intervals to the frame after `frame`: the step, or what is left before the loop closes.
std::uint32_t intervals_after(std::uint32_t frame, const PlaybackFramePlan& plan) {
  // With 10 frames and step 4 the run shows 0, 4 and 8; after 8 only 2 intervals remain, so a loop
  // still lasts 10 intervals rather than 12. The minimum of 1 keeps the deadline moving even for a
  // frame at or past the count.
  const std::uint32_t left = plan.frame_count > frame ? plan.frame_count - frame : 0;
  return std::min(plan.step, std::max<std::uint32_t>(left, 1));
}

// State of one run: play is called once, then report_end with its result. The services are held by
// reference and must outlive the run.
class PlaybackRun {
public:
  PlaybackRun(WindowsPlaybackRequest request, const PlaybackPumpServices& services)
      : request_(std::move(request)),
        services_(services),
        counters_(services.counters != nullptr ? *services.counters : playback_pump_counters()) {}

  // The run until it ends: none when stopped, else the failure text.
  std::optional<std::string> play() {
    const double rate = request_.project.frameRate;
    // Used only to reject a bad rate. The deadlines multiply the unrounded seconds below and round
    // to clock ticks afterwards.
    auto interval = playback_frame_interval(rate);
    if (!interval) return std::move(interval.error());
    const double interval_seconds = 1.0 / rate;
    const PlaybackFramePlan plan = plan_playback_frames(
        request_.project.duration, rate, request_.project.frameStep, request_.startFrame);
    const bool display_p3 = services_.images->color_space() == image::ColorSpace::DisplayP3;
    const std::string color_space = display_p3 ? "display-p3" : "srgb";
    const std::uint8_t color_byte = display_p3 ? 1 : 0;

    // Tracks of one value are written in first: their layers may lie in the prefix drawn once.
    const auto items = animation::prepare_animated_stack(request_.items, request_.project.tracks);
    const auto targets = animation::collect_time_varying_targets(items, request_.project.tracks);
    // Items before the first time-varying one look the same in each frame. With no such item,
    // nullopt is passed instead of an index.
    auto snapshot = animation::build_stable_prefix_snapshot(
        items,
        targets.has_time_varying_item ? std::optional<size_t>(targets.first_time_varying_item)
                                      : std::nullopt,
        request_.previewScale, services_.render.frame, *services_.images);
    if (!snapshot) return std::move(snapshot.error());

    logging::log_event(logging::Level::info, kPlaybackPumpLogTarget,
                       "Windows SharedBuffer playback pump started",
                       {{"run_id", request_.runId},
                        {"total_frames", plan.frame_count},
                        {"frame_step", plan.step},
                        {"frame_rate", rate},
                        {"preview_scale", request_.previewScale},
                        {"drop_frames", request_.dropFrames}});

    // The first deadline is the present moment, so the first frame is rendered without a wait.
    PlaybackClock::time_point deadline = now();
    std::uint32_t frame = plan.first_frame;
    while (true) {
      if (!current()) return std::nullopt;
      if (now() < deadline) sleep_until(deadline);
      // Checked again because the run may have been stopped or superseded during the sleep.
      if (!current()) return std::nullopt;

      const auto render_start = now();
      // The snapshot has two layers: the outer error was handled above, while the inner value may
      // be absent, in which case null is passed.
      auto rendered = animation::render_animation_frame(
          request_.project, frame, items, *snapshot ? &**snapshot : nullptr,
          request_.previewScale, services_.render, *services_.images, nullptr);
      if (!rendered) return std::move(rendered.error());
      if (services_.after_render) services_.after_render(frame);
      const auto render_time = now() - render_start;
      // A run that lost its turn while rendering must neither take a generation nor post over its
      // successor's frames.
      if (!current()) return std::nullopt;

      // fetch_add returns the value before the increment, so runs sharing these counters get
      // distinct tokens.
      const std::uint64_t generation = counters_.frame_generation.fetch_add(1);
      const std::span<const std::uint8_t> pixels =
          rendered->pixels ? std::span<const std::uint8_t>(*rendered->pixels)
                           : std::span<const std::uint8_t>();
      auto posted = shared_frames::post_shared_frame(
          *services_.editor_ring, false, request_.documentGeneration, nullptr, generation,
          rendered->width, rendered->height, color_byte, pixels);
      // A returned error and a completed call that posted nothing both end the run.
      if (!posted || !posted->posted) {
        return "Windows shared-frame transport unavailable or frame too large: " +
               std::to_string(rendered->width) + "x" + std::to_string(rendered->height) + ", " +
               std::to_string(pixels.size()) + " RGBA bytes";
      }

      // Counted from the old deadline, not from the current time, so a slightly late frame does
      // not shift the ones after it.
      deadline = advanced(deadline, interval_seconds * intervals_after(frame, plan));
      std::uint32_t next = next_playback_frame(frame, plan.step, plan.frame_count);
      std::uint32_t dropped = 0;
      const auto late_check = now();
      if (request_.dropFrames) {
        // Skips the next frame while the one after it is already due. At 0.1 s per frame and step
        // 1, suppose frame 5 was due at 0 and it is now 0.35: frame 6 (0.1) and frame 7 (0.2) are
        // dropped, and frame 8, due at 0.3, plays at once because 0.4 is not reached. The bound
        // limits the skips of one pass, and its 64-bit sum cannot wrap at the largest frame count.
        for (std::uint64_t i = 0; i < std::uint64_t{plan.frame_count} + 2; ++i) {
          const auto candidate =
              advanced(deadline, interval_seconds * intervals_after(next, plan));
          if (late_check < candidate) break;
          deadline = candidate;
          next = next_playback_frame(next, plan.step, plan.frame_count);
          ++dropped;
        }
      } else if (late_check > advanced(deadline, interval_seconds)) {
        // No frame is skipped here; the schedule restarts from the present. With the deadline at
        // 0.1, intervals of 0.1 and the time at 0.35, the next frame is due at 0.45, which avoids
        // a burst of overdue frames. Lateness of up to one interval is left to be caught up.
        deadline = advanced(late_check, interval_seconds);
      }

      const auto emit_start = now();
      WindowsPlaybackFrameEvent event;
      event.runId = request_.runId;
      event.frameNumber = frame;
      // Time within the animation, not wall time: frame 48 at 24 frames per second gives 2.0.
      event.timestamp = static_cast<double>(frame - frame % plan.step) / rate;
      event.generation = generation;
      event.width = rendered->width;
      event.height = rendered->height;
      event.colorSpace = color_space;
      event.slot = posted->slot;
      event.renderMs = milliseconds(render_time);
      // These are the frames skipped between this one and the next to be played.
      event.droppedFrames = dropped;
      event.emitMs = milliseconds(now() - emit_start);
      if (auto sent = services_.emit(kPlaybackFrameEvent, qj::to_text(event)); !sent) {
        return "emit windows playback frame: " + sent.error();
      }
      // The emit time is read after the send, so it includes the emit call.
      logging::flush_render_perf_summaries(
          logging::PerfDuration::from(
              std::chrono::duration_cast<std::chrono::nanoseconds>(render_time)),
          logging::PerfDuration::from(
              std::chrono::duration_cast<std::chrono::nanoseconds>(now() - emit_start)));
      frame = next;
    }
  }

  // No failure text means the run was stopped or superseded. A failed send is ignored, as the run
  // is already over.
  void report_end(const std::optional<std::string>& failure) {
    WindowsPlaybackStoppedEvent event{request_.runId, failure ? "error" : "stopped", failure};
    (void)services_.emit(kPlaybackStoppedEvent, qj::to_text(event));
  }

private:
  // Tests for equality, so the counter must already hold this id when the worker starts; otherwise
  // the run ends before its first frame.
  bool current() const { return counters_.run.load() == request_.runId; }
  PlaybackClock::time_point now() const {
    return services_.now ? services_.now() : PlaybackClock::now();
  }
  // The default sleep is not woken by a stop, so a stopped run ends only once the deadline has
  // passed.
  void sleep_until(PlaybackClock::time_point t) const {
    if (services_.sleep_until) return services_.sleep_until(t);
    std::this_thread::sleep_until(t);
  }

  WindowsPlaybackRequest request_;
  const PlaybackPumpServices& services_;
  PlaybackPumpCounters& counters_;
};

}  // namespace

PlaybackPumpCounters& playback_pump_counters() {
  static PlaybackPumpCounters counters;
  return counters;
}

PlaybackFramePlan plan_playback_frames(double duration, double frame_rate,
                                       std::uint32_t frame_step, std::uint32_t start_frame) {
  PlaybackFramePlan plan;
  const double frames = animation::ceil_frame_count(duration * frame_rate);
  std::uint32_t count = 0;
  // Clamped before the cast, since converting an out-of-range double is undefined. NaN fails both
  // comparisons, leaves the count at 0 and so ends as one frame.
  if (frames >= static_cast<double>(kMaxFrame)) {
    count = kMaxFrame;
  } else if (frames > 0) {
    count = static_cast<std::uint32_t>(frames);
  }
  plan.frame_count = count < 2 ? 1 : count;
  plan.step = frame_step == 0 ? 1 : frame_step;
  // The count is at least 1 here, so the subtraction cannot wrap. With 60 frames, step 4 and start
  // 75, the start is held at 59 and lowered to 56.
  const std::uint32_t first = std::min(start_frame, plan.frame_count - 1);
  plan.first_frame = first - first % plan.step;
  return plan;
}

std::uint32_t next_playback_frame(std::uint32_t frame, std::uint32_t step,
                                  std::uint32_t frame_count) {
  // Compares against the remaining room so that the sum cannot wrap to a small frame number. With
  // 60 frames and step 4, frame 56 leads to 60 and therefore back to 0.
  const std::uint32_t next = frame > kMaxFrame - step ? kMaxFrame : frame + step;
  return next >= frame_count ? 0 : next;
}

std::expected<PlaybackClock::duration, std::string> playback_frame_interval(double frame_rate) {
  const auto invalid = [&] {
    return std::unexpected("invalid playback frame rate: " + frame_rate_text(frame_rate));
  };
  if (!std::isfinite(frame_rate) || frame_rate <= 0) return invalid();
  const double seconds = 1.0 / frame_rate;
  const double ticks = seconds * static_cast<double>(PlaybackClock::period::den) /
                       static_cast<double>(PlaybackClock::period::num);
  // A tiny positive rate passes the first check but can still fail here: on a nanosecond clock
  // with 64-bit ticks, 1e-10 would need 1e19 ticks, above the limit of about 9.2e18.
  if (!std::isfinite(ticks) ||
      ticks >= static_cast<double>(std::numeric_limits<PlaybackClock::duration::rep>::max())) {
    return invalid();
  }
  return clock_duration(seconds);
}

void run_windows_shared_playback_pump(WindowsPlaybackRequest request,
                                      const PlaybackPumpServices& services) {
  // Built outside the try block so that it still exists to report the end after an exception.
  PlaybackRun run(std::move(request), services);
  std::optional<std::string> failure;
  try {
    failure = run.play();
  } catch (const std::exception& e) {
    failure = std::string(e.what());
  }
  run.report_end(failure);
}

}  // namespace quorvane::live
