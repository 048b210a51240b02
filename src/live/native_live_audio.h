// Native live audio bindings evaluated on a live run's worker, once per rendered frame: the
// latest live audio analysis turns into parameter values without a round trip to the page.
//
// At the worker's start every binding gets a copy of its bound track, a generated track when
// it is linked to a curve ("custom" easing becomes "linear", a curve keyframe has no control
// points) and a fresh state. Per frame the session's latest analysis frame is copied once
// under its lock, the audio clock runs from the start of the run's cadence, and every binding
// whose window [start, end] holds the timeline time gives one value:
// - direct: the shaped (and, for continuous features, attack/decay smoothed) level scales a
//   span around the baseline;
// - linked (whatever the mode says): the level speeds up the clock of a drift, cycle or curve;
// - motion: a position that accumulates the base rate, the smoothed level's rate and hits
//   (onsets, drum hits or beat-grid ticks new since activation), jumping or moving smoothly
//   along an accelerate-then-decelerate profile.
// The span is max - min of a closed range, else |baseline| (1 when that is at most 0.0001);
// a closed range wraps, mirrors or clamps the value, an open side is not limited. When the
// analysis clock goes back (the capture restarted) every binding starts again from its fresh
// state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "animation/sampling.h"
#include "live/live_audio_program.h"
#include "live/live_cadence.h"
#include "live/live_frame_report.h"
#include "live/live_sampling.h"

namespace quorvane::live {

struct LiveAudioCaptureSession;

inline constexpr std::string_view kNativeLiveAudioCaptureStopped =
    "Native Live audio capture was stopped or failed";
inline constexpr std::string_view kNativeLiveAudioClockNotFinite =
    "Native Live audio clock is not finite";
inline constexpr std::string_view kNativeLiveAudioNonFiniteValue =
    "Native Live audio evaluation produced a non-finite parameter";

// What one binding remembers between frames.
struct LiveAudioBindingState {
  std::optional<double> last_smoothing_time;  // audio clock, seconds
  std::optional<double> last_motion_time;
  std::optional<std::uint64_t> last_onset_index;
  std::optional<std::int64_t> last_beat_tick;
  std::vector<std::pair<double, double>> pending_hits;  // (audio-clock time, delta percent)
  double smoothed_level = 0;
  double position = 0;  // percent of the span
  bool active = false;
  bool hit_baselines_taken = false;
};

struct PreparedLiveAudioBinding {
  NativeLiveAudioBinding binding;
  animation::AnimationTrack bound_track;
  std::optional<animation::AnimationTrack> curve_track;  // linked curves only
};

// The worker's evaluation of its run's program: the prepared bindings, their states and the
// analysis time of the last evaluated frame.
struct LiveAudioEvaluation {
  std::vector<PreparedLiveAudioBinding> bindings;
  std::vector<LiveAudioBindingState> states;
  std::optional<double> last_analysis_time;
};

// The values of one frame: by target and parameter path (a later binding replaces an earlier
// one), and as a list in binding order.
struct LiveAudioFrameValues {
  LiveParameterOverrides table;
  std::vector<NativeLiveAudioValue> list;
};

struct LiveAudioEvaluationFailure {
  // The session's capture stopped or failed, or its frame slot is poisoned: a run that is no
  // longer current then ends without error.
  bool from_session = false;
  std::string message;
};

// The generated track of a curve: the binding's track id, target and path, one keyframe per
// curve keyframe with its index as id.
animation::AnimationTrack generated_curve_track(const NativeLiveAudioBinding& binding,
                                                const renderer::LinkedProgramCurve& curve);

// The bindings (validated against `tracks`) with their bound tracks, generated tracks and
// fresh states.
LiveAudioEvaluation prepare_live_audio_evaluation(
    std::span<const NativeLiveAudioBinding> bindings,
    std::span<const animation::AnimationTrack> tracks);

// One frame at timeline time `timeline_time` with the audio clock at `now` (seconds since the
// cadence's start): the values, none when there is no session or no analysis frame yet, or
// the failure that ends the run.
std::expected<std::optional<LiveAudioFrameValues>, LiveAudioEvaluationFailure>
evaluate_live_audio_bindings_at(LiveAudioEvaluation& evaluation,
                                const LiveAudioCaptureSession* session, double timeline_time,
                                double now);

// The same with the audio clock read from the monotonic clock against the cadence's start
// (0 when that start lies ahead).
std::expected<std::optional<LiveAudioFrameValues>, LiveAudioEvaluationFailure>
evaluate_live_audio_bindings(LiveAudioEvaluation& evaluation,
                             const LiveAudioCaptureSession* session, double timeline_time,
                             CadenceTime cadence_start);

}  // namespace quorvane::live
