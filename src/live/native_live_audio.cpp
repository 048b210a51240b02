/*
 * Turns the newest analysis frame of a capture session into one number for each binding whose
 * window holds the timeline time. prepare_live_audio_evaluation runs once and pairs bindings with
 * states by index; evaluate_live_audio_bindings_at then changes those states in place, so its
 * calls must come one at a time and in frame order. Two clocks run side by side: the timeline time
 * picks windows and track samples, while `now` drives smoothing, accumulated motion and smooth
 * hits. A binding goes either through motion, which keeps a position between frames, or through
 * direct_or_linked, whose only memory is the smoothed level. The first binding that fails ends the
 * frame without values.
 */
#include "live/native_live_audio.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "live/live_arm.h"
#include "live/native_live_audio_source.h"

namespace quorvane::live {
namespace {

using project::AudioDriverMode;
using project::PresetOverflow;
using renderer::AudioFeature;
using renderer::HitResponse;
using renderer::MotionDirection;
using Failure = LiveAudioEvaluationFailure;

constexpr double kFirstStepSecs = 1.0 / 30.0;
constexpr double kMinStepSecs = 0.001;
constexpr double kMaxStepSecs = 0.5;
constexpr double kMinHitPhaseSecs = 0.001;

// These features give a level in every frame and are smoothed here; the others are made of
// discrete hits, which evaluate_audio_source already fades by their age.
bool continuous(AudioFeature f) {
  return f == AudioFeature::rms || f == AudioFeature::band || f == AudioFeature::bandRange;
}

bool closed(const renderer::ParamRange& r) { return r.min && r.max; }

// The value distance that 100 percent stands for. A baseline too close to 0 would make percentages
// move nothing, so 1 is used instead; a baseline of -40 with an open range gives 40.
double span_of(const NativeLiveAudioBinding& b) {
  if (closed(b.range)) return *b.range.max - *b.range.min;
  const double magnitude = std::abs(b.baselineValue);
  return magnitude > 0.0001 ? magnitude : 1.0;
}

double apply_range(const NativeLiveAudioBinding& b, double value) {
  const renderer::ParamRange& r = b.range;
  // Wrapping and mirroring need a positive width, since fmod by 0 gives NaN; a closed range
  // without one falls through to the clamp below.
  if (closed(r)) {
    const double width = *r.max - *r.min;
    if (width > 0 && b.overflow == PresetOverflow::wrap) {
      double rest = std::fmod(value - *r.min, width);
      // fmod keeps the sign of its dividend, so values below the minimum are shifted up by one
      // width. In the range 0 to 10, 23 becomes 3, -2 becomes 8, and 10 itself becomes 0.
      if (rest < 0) rest += width;
      return *r.min + rest;
    }
    if (width > 0 && b.overflow == PresetOverflow::mirror) {
      // One mirror period is there and back, twice the width. In the range 0 to 10, 13 leaves a
      // rest of 13 and comes out as 10 - 3 = 7.
      double rest = std::fmod(value - *r.min, 2 * width);
      if (rest < 0) rest += 2 * width;
      return rest <= width ? *r.min + rest : *r.max - (rest - width);
    }
  }
  if (r.min) value = std::max(value, *r.min);
  if (r.max) value = std::min(value, *r.max);
  return value;
}

// The time step since `last`: 1/30 s without one, else clamped to [0.001, 0.5] s.
double step_since(const std::optional<double>& last, double now) {
  // The lower bound keeps time moving when two frames read nearly the same clock; the upper one
  // keeps a long stall from turning into one large jump.
  if (!last) return kFirstStepSecs;
  return std::clamp(now - *last, kMinStepSecs, kMaxStepSecs);
}

// Attack/decay smoothing of a continuous level over `dt`.
double smooth(LiveAudioBindingState& state, const renderer::Envelope& envelope, double level,
              double dt, double now) {
  // Overwrites the time that step_since reads, so the caller has to work out `dt` before this body
  // runs.
  state.last_smoothing_time = now;
  const double tau = level > state.smoothed_level ? envelope.attackSec : envelope.decaySec;
  // An exponential approach that does not depend on the frame rate: a step of dt = tau covers
  // about 63 percent of the remaining distance. A time constant of 0 or less takes the new level
  // at once.
  if (tau > 0) level = state.smoothed_level + (level - state.smoothed_level) * (1 - std::exp(-dt / tau));
  state.smoothed_level = level;
  return level;
}

std::expected<std::optional<qj::Value>, Failure> sample(const animation::AnimationTrack& track,
                                                        double time) {
  auto sampled = animation::sample_keyframe_track(track, time);
  // The false marks a failure that does not come from the capture session.
  if (!sampled) return std::unexpected(Failure{false, std::move(sampled.error().message)});
  return std::move(*sampled);
}

std::optional<double> number_of(const std::optional<qj::Value>& v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Looks at all onsets rather than relying on their order; without onsets there is no index, and a
// baseline taken from that lets every later onset count as new.
std::optional<std::uint64_t> highest_onset_index(const records::LiveAudioFrame& frame) {
  std::optional<std::uint64_t> out;
  for (const records::LiveOnset& onset : frame.recentOnsets) {
    if (!out || onset.index > *out) out = onset.index;
  }
  return out;
}

std::optional<std::int64_t> highest_tick(const std::vector<BeatGridTick>& grid) {
  std::optional<std::int64_t> out;
  for (const BeatGridTick& tick : grid) {
    if (!out || tick.tick > *out) out = tick.tick;
  }
  return out;
}

// The motion hit grids of one frame, shared by the bindings whose sources ask for the same
// grid.
class FrameGrids {
public:
  // The returned reference lasts only until the next call, because adding an entry may move the
  // earlier ones. motion asks once per binding and is done with the grid before the next binding
  // asks.
  const std::vector<BeatGridTick>& of(const records::LiveAudioFrame& frame,
                                      const renderer::AudioSource& source) {
    for (const Entry& e : entries_) {
      if (same_grid(*e.source, source)) return e.grid;
    }
    // The entry keeps a pointer to the source, so the prepared bindings must stay in place while
    // this object lives, which is one frame.
    entries_.push_back({&source, build_beat_grid(frame, source, kMotionBeatGridWindowSecs)});
    return entries_.back().grid;
  }

private:
  static bool same_grid(const renderer::AudioSource& a, const renderer::AudioSource& b) {
    // These are the source fields that build_beat_grid reads; a field it starts to read must be
    // compared here too, or bindings would share a wrong grid.
    return a.beatInterval == b.beatInterval && a.beatSubdivision == b.beatSubdivision &&
           a.beatGridMode == b.beatGridMode && a.manualBpm == b.manualBpm &&
           a.manualPhaseSecs == b.manualPhaseSecs;
  }
  struct Entry {
    const renderer::AudioSource* source;
    std::vector<BeatGridTick> grid;
  };
  std::vector<Entry> entries_;
};

// Moves a mark forward only. Hits leave the frame as they age, so the highest one present can be
// lower or absent, and lowering the mark would let old hits count again.
template <typename T>
void raise(std::optional<T>& last, const std::optional<T>& highest) {
  if (highest && (!last || *highest > *last)) last = highest;
}

// The eased progress of a smooth hit of age `age`: even acceleration for `a` seconds, then
// even deceleration for `d` seconds.
double hit_progress(double age, double a, double d) {
  // Speed rises to 2 / total and falls back to 0, so the whole profile covers exactly 1. With a =
  // 1 and d = 3, the progress is 0.25 at age 1, where both branches meet, and 0.25 + 1.5 - 0.75 =
  // 1 at age 4.
  const double total = a + d;
  if (age <= a) return age * age / (a * total);
  const double past = age - a;
  return a / total + 2 * past / total - past * past / (d * total);
}

// Gives the value of a drift or cycle directly; for a curve the result is left in `curve_sample`
// and the returned 0 is not used. A curve needs `curve_track`, which prepare_live_audio_evaluation
// sets for such bindings.
double linked_value(const PreparedLiveAudioBinding& prepared, double level, double timeline_time,
                    std::expected<std::optional<qj::Value>, Failure>* curve_sample) {
  const NativeLiveAudioBinding& b = prepared.binding;
  const renderer::LinkedBinding& linked = *b.linked;
  const double l = std::clamp(level, 0.0, 1.0);
  const double elapsed = std::max(timeline_time - b.startTimeSeconds, 0.0);
  // The warp is a percentage at full level and never slows the clock: an amount of 50 at level 1
  // gives 1.5, so 4 elapsed seconds become t = 6. It scales the whole elapsed time, with nothing
  // accumulated between frames.
  const double warp = std::max(linked.timeWarpAmount, 0.0) * l / 100 + 1;
  double t = elapsed * warp;
  if (const auto* curve = std::get_if<renderer::LinkedProgramCurve>(&linked.program.value)) {
    if (curve->loop) {
      t = std::fmod(t, curve->durationSeconds);
      if (t < 0) t += std::abs(curve->durationSeconds);
    } else {
      // A curve that does not loop holds its last point once its duration has passed.
      t = std::clamp(t, 0.0, std::max(curve->durationSeconds, 0.0));
    }
    *curve_sample = sample(*prepared.curve_track, t);
    return 0;
  }
  const auto [delta, duration] = std::visit(
      [](const auto& p) -> std::pair<double, double> {
        // The lambda is instantiated for every program type, so the curve needs a branch of its
        // own although it has already returned above.
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, renderer::LinkedProgramCurve>) {
          return {0, 0};
        } else {
          return {p.delta, p.durationSeconds};
        }
      },
      linked.program.value);
  // Moves by `delta` per duration without an end of its own; only the range bounds it. With delta
  // 10 over 5 s, t = 6 lies 12 above the baseline before the range is applied.
  return apply_range(b, b.baselineValue + t * delta / std::max(duration, 0.001));
}

// The value of a direct or linked binding.
std::expected<double, Failure> direct_or_linked(const PreparedLiveAudioBinding& prepared,
                                                LiveAudioBindingState& state,
                                                const records::LiveAudioFrame& frame,
                                                double timeline_time, double now) {
  const NativeLiveAudioBinding& b = prepared.binding;
  double level = evaluate_audio_source(b.source, frame);
  if (continuous(b.source.feature)) {
    // The arguments are evaluated before smooth stores `now`, so the step is still measured from
    // the previous frame.
    level = smooth(state, b.source.envelope, level, step_since(state.last_smoothing_time, now), now);
  }
  if (!b.linked) {
    // At level 0.5, an amplitude of 40 percent and a span of 200, the value moves 40 away from the
    // baseline.
    const double amount = level * b.amplitudePct / 100;
    return apply_range(b, b.baselineValue + amount * span_of(b));
  }
  std::expected<std::optional<qj::Value>, Failure> curve_sample = std::nullopt;
  const double value = linked_value(prepared, level, timeline_time, &curve_sample);
  if (!prepared.curve_track) return value;
  if (!curve_sample) return std::unexpected(std::move(curve_sample.error()));
  // A curve sample that is missing or not a number falls back to the baseline. Curve values are
  // returned as sampled, without apply_range.
  return number_of(*curve_sample).value_or(b.baselineValue);
}

// Keeps a position in percent of the span: the first frame after activation sets it from the bound
// track, later frames add rates and hits. The steps depend on their order, since hits are
// collected against the old marks and the marks are raised only afterwards.
std::expected<double, Failure> motion(const PreparedLiveAudioBinding& prepared,
                                      LiveAudioBindingState& state,
                                      const records::LiveAudioFrame& frame, double timeline_time,
                                      double now, FrameGrids& grids) {
  const NativeLiveAudioBinding& b = prepared.binding;
  const renderer::MotionOptions& m = b.motion;
  const bool reverse = m.direction == MotionDirection::reverse;
  const double span = span_of(b);
  bool initialising = false;
  if (!state.active) {
    state.active = true;
    auto sampled = sample(prepared.bound_track, timeline_time);
    if (!sampled) return std::unexpected(std::move(sampled.error()));
    const std::optional<double> v = number_of(*sampled);
    const bool usable_range = !closed(b.range) || std::abs(*b.range.max - *b.range.min) >
                                                      std::numeric_limits<double>::epsilon();
    if (v && usable_range) {
      // Starts from where the bound track stands, so that taking over causes no jump: baseline
      // 100, span 200 and a track value of 150 give 25 percent.
      state.position = (*v - b.baselineValue) / span * 100;
      // The direction is applied to the final sum by a sign change, so the start has to be negated
      // here to come out unchanged.
      if (reverse) state.position = -state.position;
      state.last_motion_time = now;
      initialising = true;
    } else {
      // Without a usable starting value the position stays as it was, 0 in a fresh state, and the
      // step below becomes the default first step.
      state.last_motion_time.reset();
    }
    state.hit_baselines_taken = false;
    state.pending_hits.clear();
  }

  const AudioFeature feature = b.source.feature;
  static const std::vector<BeatGridTick> kNoGrid;
  const std::vector<BeatGridTick>& grid =
      feature == AudioFeature::beat ? grids.of(frame, b.source) : kNoGrid;
  // Hits already in the frame at activation are marked as seen, so that only those arriving later
  // move the value.
  if (!state.hit_baselines_taken) {
    state.last_onset_index = highest_onset_index(frame);
    state.last_beat_tick = highest_tick(grid);
    state.hit_baselines_taken = true;
  }

  // A step of 0 makes the first frame show the track's own value, without any share of the rates.
  const double dt = initialising ? 0.0 : step_since(state.last_motion_time, now);
  state.last_motion_time = now;
  state.position += dt * m.baseRatePctPerSec;

  if (continuous(feature)) {
    // Shares the motion step instead of the smoothing time, so that a frame initialised with a
    // step of 0 stays consistent.
    const double level = smooth(state, b.source.envelope, evaluate_audio_source(b.source, frame), dt, now);
    state.position += dt * std::clamp(level, 0.0, 1.0) * m.audioRatePctPerSec;
  } else {
    const renderer::Envelope& e = b.source.envelope;
    const auto add_hit = [&](double value) {
      // The floor is cut off and the rest stretched back to 0..1: a value of 0.6 with gain 1 and
      // floor 0.2 gives 0.4 / 0.8 = 0.5, half of the hit delta.
      const double strength =
          m.fixedHitStrength
              ? 1.0
              : std::clamp((value * e.gain - e.floor) / std::max(1 - e.floor, 1e-6), 0.0, 1.0);
      const double delta = strength * m.hitDeltaPct;
      if (m.hitResponse == HitResponse::smooth) {
        state.pending_hits.emplace_back(now, delta);
      } else {
        state.position += delta;
      }
    };
    if (feature == AudioFeature::beat) {
      for (const BeatHit& hit : collect_beat_hits(grid, state.last_beat_tick)) add_hit(hit.strength);
    } else {
      for (const OnsetHit& hit : collect_onset_hits(frame.recentOnsets, b.source,
                                                    frame.detailedBandEdgesHz,
                                                    state.last_onset_index)) {
        add_hit(hit.value);
      }
    }
    raise(state.last_beat_tick, highest_tick(grid));
    raise(state.last_onset_index, highest_onset_index(frame));
  }

  // hit_progress divides by both phases, so neither may be 0.
  const double a = std::max(m.hitAccelSec, kMinHitPhaseSecs);
  const double d = std::max(m.hitDecelSec, kMinHitPhaseSecs);
  double pending = 0;
  // The predicate also does the summing, which works because it is applied exactly once to each
  // hit. A finished hit moves its full delta into the position, the same amount its progress was
  // approaching, so the value does not jump when it leaves the list.
  std::erase_if(state.pending_hits, [&](const std::pair<double, double>& hit) {
    const double age = std::max(now - hit.first, 0.0);
    if (age == 0) return false;
    const double progress = age >= a + d ? 1.0 : hit_progress(age, a, d);
    if (progress >= 1) {
      state.position += hit.second;
      return true;
    }
    pending += progress * hit.second;
    return false;
  });

  // The position itself is never wrapped or clamped; only the resulting value passes through the
  // range.
  double p = pending + state.position;
  if (reverse) p = -p;
  return apply_range(b, b.baselineValue + p / 100 * span);
}

}  // namespace

animation::AnimationTrack generated_curve_track(const NativeLiveAudioBinding& binding,
                                                const renderer::LinkedProgramCurve& curve) {
  animation::AnimationTrack track;
  track.id = binding.trackId;
  track.effectId = binding.targetId;
  track.parameterPath = binding.parameterPath;
  track.keyframes.reserve(curve.keyframes.size());
  for (std::size_t i = 0; i < curve.keyframes.size(); ++i) {
    const renderer::GeneratedKeyframe& k = curve.keyframes[i];
    animation::Keyframe out;
    out.id = std::to_string(i);
    out.timestamp = k.time;
    // A value that is not finite becomes null, which number_of treats as no number.
    out.value = std::isfinite(k.value) ? qj::Value(k.value) : qj::Value(nullptr);
    out.interpolation = k.easing == animation::KeyframeInterpolation::custom
                            ? animation::KeyframeInterpolation::linear
                            : k.easing;
    track.keyframes.push_back(std::move(out));
  }
  return track;
}

LiveAudioEvaluation prepare_live_audio_evaluation(
    std::span<const NativeLiveAudioBinding> bindings,
    std::span<const animation::AnimationTrack> tracks) {
  LiveAudioEvaluation out;
  out.bindings.reserve(bindings.size());
  for (const NativeLiveAudioBinding& binding : bindings) {
    PreparedLiveAudioBinding prepared;
    prepared.binding = binding;
    // The first track with the binding's id is taken. An unmatched binding would keep an empty
    // default track, hence the need for validated bindings.
    for (const animation::AnimationTrack& track : tracks) {
      if (track.id == binding.trackId) {
        prepared.bound_track = track;
        break;
      }
    }
    if (binding.linked) {
      if (const auto* curve = std::get_if<renderer::LinkedProgramCurve>(&binding.linked->program.value)) {
        prepared.curve_track = generated_curve_track(binding, *curve);
      }
    }
    out.bindings.push_back(std::move(prepared));
  }
  // States are found by the index of their binding, so the two vectors must keep the same length
  // and order.
  out.states.resize(out.bindings.size());
  return out;
}

std::expected<std::optional<LiveAudioFrameValues>, Failure> evaluate_live_audio_bindings_at(
    LiveAudioEvaluation& evaluation, const LiveAudioCaptureSession* session, double timeline_time,
    double now) {
  if (!session) return std::nullopt;
  // Checked before the frame is fetched, so a stopped capture is reported as a failure and not as
  // a frame that has yet to arrive.
  if (!session->capturing()) {
    return std::unexpected(Failure{true, std::string(kNativeLiveAudioCaptureStopped)});
  }
  if (!session->latest_frame) return std::nullopt;
  auto latest = session->latest_frame();
  if (!latest) return std::unexpected(Failure{true, std::move(latest.error())});
  if (!*latest) return std::nullopt;
  const records::LiveAudioFrame& frame = **latest;

  // Comes before any state is touched, so a rejected frame neither resets nor advances a binding.
  if (!std::isfinite(frame.analysisTimeSecs) || !std::isfinite(frame.tMs) ||
      !std::isfinite(timeline_time) || std::isinf(now)) {
    return std::unexpected(Failure{false, std::string(kNativeLiveAudioClockNotFinite)});
  }
  // Only a clock that went back resets the states. An equal time means the same analysis is seen
  // again, and smoothing and motion simply go on with `now`.
  if (evaluation.last_analysis_time && *evaluation.last_analysis_time > frame.analysisTimeSecs) {
    std::fill(evaluation.states.begin(), evaluation.states.end(), LiveAudioBindingState{});
  }
  evaluation.last_analysis_time = frame.analysisTimeSecs;

  LiveAudioFrameValues out;
  out.list.reserve(evaluation.bindings.size());
  out.table.reserve(evaluation.bindings.size());
  FrameGrids grids;
  for (std::size_t i = 0; i < evaluation.bindings.size(); ++i) {
    const PreparedLiveAudioBinding& prepared = evaluation.bindings[i];
    const NativeLiveAudioBinding& b = prepared.binding;
    LiveAudioBindingState& state = evaluation.states[i];
    // Both ends belong to the window. Leaving it makes motion start again from the bound track on
    // re-entry, with new hit baselines.
    if (timeline_time < b.startTimeSeconds || timeline_time > b.endTimeSeconds) {
      state.active = false;
      state.hit_baselines_taken = false;
      continue;
    }
    auto value = b.mode == AudioDriverMode::motion && !b.linked
                     ? motion(prepared, state, frame, timeline_time, now, grids)
                     : direct_or_linked(prepared, state, frame, timeline_time, now);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!std::isfinite(*value)) {
      return std::unexpected(Failure{false, std::string(kNativeLiveAudioNonFiniteValue)});
    }
    out.list.push_back({b.instanceId, b.targetId, b.parameterPath, *value});
    out.table[b.targetId][b.parameterPath] = *value;
  }
  return out;
}

std::expected<std::optional<LiveAudioFrameValues>, Failure> evaluate_live_audio_bindings(
    LiveAudioEvaluation& evaluation, const LiveAudioCaptureSession* session, double timeline_time,
    CadenceTime cadence_start) {
  // Measuring from the cadence's start keeps the seconds small, so the fraction stays precise in a
  // double; 2 s and 500000000 ns become 2.5.
  const CadenceTime since = cadence_elapsed(cadence_start, read_monotonic_clock());
  const double now = static_cast<double>(since.seconds) + static_cast<double>(since.nanoseconds) / 1e9;
  return evaluate_live_audio_bindings_at(evaluation, session, timeline_time, now);
}

}  // namespace quorvane::live
