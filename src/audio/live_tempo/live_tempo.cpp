/*
 * Keeps a LiveTempoState up to date from onset history and from beats handed in by a model, and
 * turns the resulting tempo into scheduled beats. The per-hop step may first run an estimation
 * pass, then applies the silence rule, then emits due beats, so a pass can move the grid before
 * beats are taken from it. An automatic pass scores the tempos, picks or weighs a candidate, and
 * ends in a follow-up that updates confidence, lock, hold budget and phase. Model beats bypass
 * those counters: they write tempo, phase and lock directly and pause the passes for a while. Both
 * routes share the same period, phase and next-beat fields, from which grid points are derived.
 */
#include "audio/live_tempo/live_tempo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::audio::live_tempo {

namespace tc = tempo_correlation;
using renderer::TempoMode;

namespace {

// How far ahead of the analysis time a beat counts as due, so that it goes out on the hop nearest
// to it.
constexpr float kHalfHopSecs = 0.005804989f;
constexpr float kPassSecs = 0.092879817f;  // 8 hops between estimation passes
// Counted in failed passes: a full budget lasts about 5.9 s when every pass drains it, and twice
// that when every other pass does.
constexpr uint32_t kHoldBudgetMax = 64;
constexpr uint32_t kStableMax = 24;
// Twelve misses in a row are about 1.1 s of passes and stop the grid; 24 are about 2.2 s and reset
// the tracker.
constexpr uint32_t kMissesStopGrid = 12;
constexpr uint32_t kMissesReset = 24;
constexpr double kModelLockoutSecs = 2.25;

void increment(uint32_t& counter) {
  if (counter != std::numeric_limits<uint32_t>::max()) ++counter;
}
void decrement(uint32_t& counter, uint32_t by = 1) {
  counter = counter > by ? counter - by : 0;
}

// x mod m in [0, |m|), the remainder of fmod moved up by |m| when negative.
float wrap(float x, float m) {
  float r = std::fmod(x, m);
  if (r < 0.0f) r += std::fabs(m);
  return r;
}

bool is_auto(const LiveTempoState& state) {
  return state.settings.tempoMode == TempoMode::automatic;
}

float history_secs(const LiveTempoState& state) {
  return static_cast<float>(state.onset_history.size()) * kHopSecs;
}

// Seconds of history the analysis window covers (at most 6).
float window_secs(const LiveTempoState& state) {
  return std::min(history_secs(state), 6.0f);
}

// The newest record is hop_count - 1, so a last hop equal to it gives 0. With hop_count 100 and a
// last hop of 89 the gap is 10 hops, about 0.116 s. If no such hop has been seen, the whole
// analysis time counts as the gap.
float gap_since(const LiveTempoState& state, const std::optional<uint64_t>& last_hop) {
  if (!last_hop) return analysis_now(state) + kHopSecs;
  const uint64_t after = *last_hop + 1;
  const uint64_t gap = state.hop_count > after ? state.hop_count - after : 0;
  return static_cast<float>(gap) * kHopSecs;
}

// Leaves grid_active, period and phase alone, so a grid that is still on derives a new next beat
// from them in schedule_beats.
void clear_schedule(LiveTempoState& state) {
  state.next_beat_secs.reset();
  state.scheduled_beats.clear();
}

void clear_pending(LiveTempoState& state) {
  state.pending_bpm.reset();
  state.pending_count = 0;
}

// The beat phase of the history at `bpm`, with the current phase as the fallback.
float beat_phase_at(const LiveTempoState& state, float bpm) {
  return tc::estimate_beat_phase(state.onset_history.view(), state.hop_count, bpm,
                                 state.phase_offset_secs, state.phase_secs);
}

// A pass that confirmed (`good`) or failed; returns whether it ended in a full reset.
bool update_hold(LiveTempoState& state, bool good, bool support) {
  // Good passes while locked first pay off misses, two at a time, and refill the budget once none
  // are left: a count of 5 goes 3, 1, 0 before the budget grows.
  if (good && state.locked) {
    if (state.miss_count == 0) {
      state.hold_budget = std::min(state.hold_budget + 2, kHoldBudgetMax);
    } else {
      decrement(state.miss_count, 2);
    }
    return false;
  }
  if (good) {
    state.miss_count = 0;
    return false;
  }
  // A locked tracker spends budget before it collects misses. Passes started by tempo_hop_step
  // fall on multiples of 8 hops, so bit 3 of hop_count alternates between them: set at 8, clear at
  // 16, set at 24.
  if (state.locked && state.hold_budget > 0) {
    // While the whole history still supports the tempo the budget drains every other pass.
    if (!support || (state.hop_count & 8) != 0) decrement(state.hold_budget);
    return false;
  }
  increment(state.miss_count);
  if (state.miss_count >= kMissesReset) {
    // The lock has to be read before reset_tracker clears it, and publish_only_with_grid has to be
    // set after, because the reset turns it off. A lost lock also drops the history, so estimation
    // waits until 2 s of new onsets have arrived.
    const bool was_locked = state.locked;
    reset_tracker(state);
    if (was_locked) state.onset_history.clear();
    state.publish_only_with_grid = was_locked;
    return true;
  }
  // The tempo and the lock survive this stage. A good pass at 12 misses lowers the count to 10,
  // which lets the relock branch of follow_up restart the grid on a later good pass.
  if (state.miss_count >= kMissesStopGrid) {
    state.grid_active = false;
    clear_schedule(state);
  }
  return false;
}

void smooth_beat_phase(LiveTempoState& state, float q, float period) {
  if (!std::isfinite(period) || period <= 0.0f) return;
  // The first estimate is taken whole, since there is nothing yet to smooth against.
  if (!state.phase_known || state.period_secs <= 0.0f) {
    state.period_secs = period;
    state.phase_secs = wrap(q, period);
    state.phase_known = true;
    return;
  }
  // The period moves 16% of the way to the new estimate in one pass, so a single odd pass cannot
  // swing the grid.
  state.period_secs = state.period_secs + (period - state.period_secs) * 0.16f;
  const float new_period = state.period_secs;
  // The shift by half a period gives the shortest signed distance around the beat. With period
  // 0.5, phase 0.02 and q 0.49, d is -0.03 rather than 0.47, and the phase moves by 0.24 of that
  // to 0.0128.
  float d = wrap(q - state.phase_secs + period / 2.0f, period) - period / 2.0f;
  d = std::clamp(d, -0.08f * period, 0.08f * period);
  state.phase_secs = wrap(state.phase_secs + 0.24f * d, new_period);
  if (!state.grid_active) return;
  const float now = analysis_now(state);
  // A beat still to come is nudged toward its nearest grid point instead of being recomputed, so
  // the spacing of emitted beats does not jump. With period 0.5, phase 0 and next 10.03 the error
  // is -0.03 and next becomes 10.0234. A beat more than one hop overdue is taken afresh from the
  // grid.
  if (state.next_beat_secs && *state.next_beat_secs >= now - kHopSecs) {
    const float next = *state.next_beat_secs;
    float a =
        std::round((next - state.phase_secs) / new_period) * new_period + state.phase_secs - next;
    a = std::clamp(a, -0.08f * new_period, 0.08f * new_period);
    state.next_beat_secs = next + 0.22f * a;
  } else {
    state.next_beat_secs = next_grid_time(state, now);
  }
}

// Relies on apply_beat_settings having limited the tempo, which is a divisor here. A next beat
// that is already set is kept, so repeated passes do not disturb the running schedule.
void estimate_manual(LiveTempoState& state) {
  state.tempo_bpm = state.settings.bpm;
  state.period_secs = 60.0f / state.settings.bpm;
  state.phase_secs = state.settings.phaseSecs;
  state.phase_known = true;
  state.grid_active = true;
  state.confidence = 1.0f;
  if (!state.next_beat_secs) state.next_beat_secs = next_grid_time(state, analysis_now(state));
}

// Weighs a candidate that disagrees with the current tempo `t`, counting the passes that
// propose it and accepting it once enough of them did.
void weigh_tempo_change(LiveTempoState& state, float t, const tc::TempoCandidate& cand, bool good) {
  const auto history = state.onset_history.view();
  const float b = cand.bpm;
  const float s = cand.score;
  const tc::TempoCandidate cur = tc::evaluate_tempo(history, state.scores, t);
  // A weak pass cannot argue against a locked tempo, and it also breaks the run of passes that had
  // been proposing a change.
  if (!good && state.locked) {
    clear_pending(state);
    return;
  }
  // Ratios near one half or two are treated as the same pulse counted differently. At 120 BPM the
  // lower range is 55.2 to 64.8; at 80 BPM the upper one is 153.6 to 166.4.
  const bool octave = std::fabs(b / t - 0.5f) < 0.04f || std::fabs(b / t - 2.0f) < 0.08f;
  uint32_t needed = 0;
  // While locked, a candidate has to beat the current score by 4% to be counted at all, or by 28%
  // at half or double tempo. 56 passes take about 5.2 s and 64 about 5.9 s.
  if (state.locked) {
    if (octave && s >= 1.28f * cur.score) {
      needed = 56;
    } else if (!octave && s >= 1.16f * cur.score) {
      needed = 56;
    } else if (!octave && s >= 1.04f * cur.score) {
      needed = 64;
    } else {
      // A rejected change confirms the current tempo.
      clear_pending(state);
      increment(state.confirm_count);
      return;
    }
  } else {
    // Without a lock even a lower-scoring candidate is counted; it just needs twice as many
    // passes. The disagreement also takes one step off the progress toward a lock.
    const float factor = octave ? 1.08f : 1.04f;
    if (s >= factor * cur.score) {
      needed = octave ? 6 : 3;
    } else {
      needed = octave ? 12 : 6;
    }
    decrement(state.confirm_count);
    decrement(state.stable_count);
  }
  // The stored value stays that of the first proposal, so a slow drift does not build up a count:
  // after 100 BPM, 102 counts as the same candidate but 104 starts again at 1.
  if (state.pending_bpm && std::fabs(*state.pending_bpm - b) <= 3.0f) {
    increment(state.pending_count);
  } else {
    state.pending_bpm = b;
    state.pending_count = 1;
  }
  if (state.locked) {
    // The setting can raise the number of passes but not lower it: 6 s gives 65 passes, while 5 s
    // gives 54 and leaves the 56 or 64 in force.
    const float passes = std::ceil(state.settings.changeConfirmSecs / kPassSecs);
    needed = std::max(needed, static_cast<uint32_t>(passes));
  }
  if (state.pending_count < needed) return;
  const float period = 60.0f / b;
  // Estimated before the fields below are overwritten, because the old phase serves as the
  // fallback.
  const float phase = wrap(beat_phase_at(state, b), period);
  state.tempo_bpm = b;
  // An accepted change starts unlocked with the grid off, so the new tempo has to earn its lock.
  // The follow_up of the same pass already reads the new tempo.
  state.confirm_count = 1;
  clear_pending(state);
  state.confidence = 0.0f;
  state.grid_active = false;
  state.locked = false;
  state.stable_count = 0;
  state.miss_count = 0;
  state.hold_budget = 0;
  state.period_secs = period;
  state.phase_secs = phase;
  state.phase_known = true;
  clear_schedule(state);
}

// The follow-up of every pass with a tempo: confidence, quality, lock, relock, hold and
// phase.
void follow_up(LiveTempoState& state, std::size_t start, float density) {
  const auto history = state.onset_history.view();
  const float t = *state.tempo_bpm;
  const tc::TempoCandidate cur = tc::evaluate_tempo(history, state.scores, t);
  const float w = cur.score;
  const auto [p, r] = tc::pulse_and_regularity(history, state.hop_count, tc::beat_lag(t), start);

  // The strongest competing tempo, leaving out the neighbours of t and of its half and double. At
  // 120 BPM the scores for 115 to 125 and 58 to 62 are skipped. Scores that are NaN are ignored.
  float rival = 0.0f;
  for (std::size_t k = 0; k < kTempoScoreCount; ++k) {
    const float i = static_cast<float>(k + 55);
    const float score = state.scores[k];
    if (std::fabs(i - t) > 5.0f && std::fabs(2.0f * i - t) > 5.0f &&
        std::fabs(i - 2.0f * t) > 5.0f && !std::isnan(score)) {
      rival = std::max(rival, score);
    }
  }

  const float ws = window_secs(state);
  // The score maps linearly from 0.16 to 0.78 onto 0 to 1.
  const float h0 = std::clamp((w - 0.16f) / 0.62f, 0.0f, 1.0f);
  const float h1 = std::clamp(0.62f * p + 0.38f * r, 0.0f, 1.0f);
  const float h2 = std::clamp((w - rival) / std::max(w, 0.00001f), 0.0f, 1.0f);
  const float h3 = std::clamp(density / 0.018f, 0.0f, 1.0f);
  // A product, so a zero score or density term brings it to zero, while a poor pulse or a close
  // rival can only scale it down to 0.42 or 0.68. The last factor holds confidence back until 4.5
  // s of history exist.
  const float raw =
      (0.42f + 0.58f * h1) * h3 * (0.68f + 0.32f * h2) * h0 * std::min(ws / 4.5f, 1.0f);
  // Smoothing delays the lock: with raw steady at 0.6 from a start of 0, confidence runs 0.144,
  // 0.253, 0.337, 0.400 and passes the 0.34 needed below on the fourth pass.
  state.confidence = state.confidence + (raw - state.confidence) * 0.24f;
  // A weighted sum, unlike raw, so one weak part costs no more than its own share.
  const float quality = 0.55f * h0 + 0.3f * h1 + 0.1f * h2 + 0.05f * h3;

  const float gap = activity_gap_secs(state);
  // Gains two and loses one, so six passing passes from zero reach the 12 that lock_by_stability
  // asks for.
  if (quality >= 0.39f && w >= 0.25f && r >= 0.3f && p >= 0.1f && gap < 1.75f) {
    state.stable_count = std::min(state.stable_count + 2, kStableMax);
  } else {
    decrement(state.stable_count);
  }

  const float now = analysis_now(state);
  // Two ways to lock: strong confidence after 3 s of history, or a longer steady run after 4 s
  // that does without the confidence test.
  const bool lock_by_confidence =
      ws >= 3.0f && state.confirm_count >= 5 && state.confidence >= 0.34f && p >= 0.3f && r >= 0.4f;
  const bool lock_by_stability = ws >= 4.0f && state.confirm_count >= 8 && state.stable_count >= 12;
  if (!state.grid_active && gap < 1.75f && (lock_by_confidence || lock_by_stability)) {
    state.grid_active = true;
    state.locked = true;
    state.publish_only_with_grid = false;
    state.miss_count = 0;
    state.hold_budget = kHoldBudgetMax;
    state.next_beat_secs = next_grid_time(state, now);
  }

  // Looser than the tests for a first lock. The same flag also tells update_hold whether the pass
  // was good and decides whether the phase may be adjusted.
  const bool relock = p >= 0.08f && w >= 0.2f && r >= 0.18f && quality >= 0.28f;
  if (relock && !state.grid_active && state.locked && state.miss_count < kMissesStopGrid) {
    state.grid_active = true;
    state.publish_only_with_grid = false;
    state.next_beat_secs = next_grid_time(state, now);
  }

  bool support = false;
  // Up to 6 s the window already covers the whole history, so a separate check over all of it is
  // made only beyond that.
  if (history_secs(state) > 6.0f && state.locked) {
    const tc::TempoSupport s2 = tc::evaluate_tempo_support(history, state.hop_count, t);
    support = s2.score >= 0.22f && s2.pulse >= 0.1f && s2.regularity >= 0.28f;
  }
  const bool reset = update_hold(state, relock, support);
  // Skipped after a reset, since smoothing would put a phase and period back into the cleared
  // state.
  if (!reset && relock) smooth_beat_phase(state, beat_phase_at(state, t), 60.0f / t);
}

void estimate_auto(LiveTempoState& state) {
  const float now = analysis_now(state);
  // For 2.25 s after accepted or waiting model beats the passes stand aside, so they neither
  // overwrite that tempo nor add misses.
  if (state.model_lockout_secs &&
      static_cast<double>(now) - *state.model_lockout_secs < kModelLockoutSecs) {
    return;
  }
  // With a longer hold setting, silence must not use up the budget or add misses; check_silence
  // decides when such a grid ends.
  if (state.grid_active && state.settings.holdSecs > 1.75f && silence_secs(state) > 1.75f) {
    return;
  }
  if (window_secs(state) < 2.0f) return;

  const auto history = state.onset_history.view();
  const std::size_t n = history.size();
  const std::size_t start = tc::recent_window_start(n);
  std::size_t active = 0;
  for (std::size_t i = start; i < n; ++i) active += history[i].active ? 1 : 0;
  const float density = static_cast<float>(active) / static_cast<float>(n - start);
  // In a window of 517 hops, 5 active hops are enough and 4 are not. A pass that fails here counts
  // as a miss without support, so a held budget drains on each one.
  if (density < 0.009f) {
    // Weak path: too few active hops to score.
    if (state.tempo_bpm) update_hold(state, false, false);
    return;
  }

  // The correlator has to be filled first, as the scoring reads it. The scores stay in the state
  // for evaluate_tempo and for the rival search in follow_up.
  tc::fill_correlator(state.correlator, history, start);
  tc::score_tempo_range(state.correlator, history, state.hop_count, start, state.scores);

  // The best score, ties going to the higher tempo.
  std::size_t best = 0;
  for (std::size_t k = 1; k < kTempoScoreCount; ++k) {
    if (!(state.scores[best] > state.scores[k])) best = k;
  }
  tc::TempoCandidate cand =
      tc::evaluate_tempo(history, state.scores, static_cast<float>(best + 55));

  // A first tempo of 150 BPM or more may be twice the music's tempo.
  if (!state.tempo_bpm && cand.bpm >= 150.0f && cand.bpm * 0.5f >= 55.0f) {
    // For example, 160 BPM scoring 0.50 gives way to a half-tempo candidate scoring 0.42, provided
    // that candidate's first band correlation reaches 88% of the larger of the other two bands at
    // 160.
    const tc::TempoCandidate alt = tc::evaluate_tempo(history, state.scores, cand.bpm * 0.5f);
    const float upper = std::max(cand.band_correlations[1], cand.band_correlations[2]);
    if (alt.score >= 0.8f * cand.score && alt.band_correlations[0] >= 0.88f * upper) cand = alt;
  }

  const float b = cand.bpm;
  const float s = cand.score;
  const auto [p, r] = tc::pulse_and_regularity(history, state.hop_count, tc::beat_lag(b), start);

  if (!state.tempo_bpm) {
    // Without a first tempo that clears these limits the pass ends here, so follow_up can rely on
    // tempo_bpm being set.
    if (s < 0.18f || p < 0.12f || r < 0.2f) return;
    state.tempo_bpm = b;
    state.confirm_count = 1;
  } else if (s >= 0.12f) {
    const float t = *state.tempo_bpm;
    const bool good = p >= 0.16f && s >= 0.24f && r >= 0.3f;
    const float rel = std::fabs(b - t) / std::max(t, 1.0f);
    // At 120 BPM this covers 113.4 to 126.6. The step is capped, so a candidate of 123 moves the
    // tempo to 120.176. A locked tempo ignores a weak pass here, though the pending change is
    // still dropped.
    if (rel <= 0.055f) {
      if (good || !state.locked) {
        state.tempo_bpm = t + 0.22f * std::clamp(b - t, -0.8f, 0.8f);
        increment(state.confirm_count);
      }
      clear_pending(state);
    } else {
      weigh_tempo_change(state, t, cand, good);
    }
  }
  follow_up(state, start, density);
}

}  // namespace

LiveTempoState create_live_tempo_state() {
  return LiveTempoState{};
}

// Hop counts 0 and 1 both give the length of one frame, so the time does not start at zero.
float analysis_now(const LiveTempoState& state) {
  const uint64_t newest = state.hop_count > 0 ? state.hop_count - 1 : 0;
  return static_cast<float>(newest) * kHopSecs + kFrameSecs;
}

float silence_secs(const LiveTempoState& state) {
  return gap_since(state, state.last_signal_hop);
}

float activity_gap_secs(const LiveTempoState& state) {
  return gap_since(state, state.last_active_hop);
}

// The phase is the earliest grid point returned. With phase 0.1, period 0.5 and t 1.25, the ratio
// 2.3 rounds up to 3 and gives 1.6.
float next_grid_time(const LiveTempoState& state, float t) {
  const float period = state.period_secs;
  const float phase = state.phase_secs;
  if (period <= 0.0f) return t;
  if (phase >= t) return phase;
  return std::ceil((t - phase) / period) * period + phase;
}

float held_confidence(const LiveTempoState& state) {
  // Confidence holds for 1.2 beats without activity, kept between 0.35 and 1.75 s, then decays. At
  // a period of 0.5 s the fade starts after 0.6 s, and a gap of 1.9 s leaves about 37%. The stored
  // confidence is untouched, so new activity restores it at once.
  const float fade_after = std::min(std::max(1.2f * state.period_secs, 0.35f), 1.75f);
  const float gap = activity_gap_secs(state);
  const float fade = gap <= fade_after ? 1.0f : std::exp((gap - fade_after) / -1.3f);
  return std::min(std::max(fade * state.confidence, 0.0f), 1.0f);
}

// The onset history stays; callers that want a fresh start clear it themselves.
void reset_tracker(LiveTempoState& state) {
  state.model_lockout_secs.reset();
  state.model_candidate.reset();
  state.scores.fill(0.0f);
  state.tempo_bpm.reset();
  clear_pending(state);
  state.confidence = 0.0f;
  state.confirm_count = 0;
  state.stable_count = 0;
  state.miss_count = 0;
  state.hold_budget = 0;
  state.phase_secs = 0.0f;
  state.grid_active = false;
  state.locked = false;
  state.publish_only_with_grid = false;
  state.phase_known = false;
  state.period_secs = 0.5f;
  clear_schedule(state);
}

void apply_beat_settings(LiveTempoState& state, const renderer::BeatSettings& settings) {
  renderer::BeatSettings next = settings;
  next.bpm = std::isfinite(settings.bpm) ? std::clamp(settings.bpm, 40.0f, 300.0f) : 120.0f;
  const float beat = 60.0f / next.bpm;
  const float phase =
      std::isfinite(settings.phaseSecs) ? std::clamp(settings.phaseSecs, 0.0f, 1.5f) : 0.0f;
  // The phase is brought within one beat after clamping: at 120 BPM a phase of 1.2 s becomes 0.2
  // s.
  next.phaseSecs = wrap(phase, beat);
  next.holdSecs =
      std::isfinite(settings.holdSecs) ? std::clamp(settings.holdSecs, 0.0f, 12.0f) : 1.75f;
  next.changeConfirmSecs = std::isfinite(settings.changeConfirmSecs)
                               ? std::clamp(settings.changeConfirmSecs, 0.0f, 6.0f)
                               : 0.0f;

  // Copied before the overwrite. Both sides of the comparison hold limited values, so going from
  // 350 to 400 BPM is no change, as both are stored as 300.
  const renderer::BeatSettings previous = state.settings;
  state.settings = next;
  state.model_candidate.reset();
  if (next.tempoMode == previous.tempoMode) {
    // In automatic mode new hold and confirmation times apply from here on without losing the
    // tracked tempo.
    if (next.tempoMode == TempoMode::automatic) return;
    if (next.bpm == previous.bpm && next.phaseSecs == previous.phaseSecs) return;
  }
  reset_tracker(state);
  estimate_tempo_autocorrelation(state);
}

void set_tempo_grid_enabled(LiveTempoState& state, bool enabled) {
  if (enabled == state.enabled) return;
  state.enabled = enabled;
  if (enabled) {
    // A grid set up while the switch was off (manual settings given meanwhile) restarts at
    // the current grid point: the beats that passed while it was off are not emitted late.
    state.next_beat_secs.reset();
    estimate_tempo_autocorrelation(state);
    check_silence(state);
    schedule_beats(state);
  } else {
    reset_tracker(state);
  }
}

void tempo_hop_step(LiveTempoState& state) {
  if (!state.enabled) return;
  // The order matters: the pass may move the next beat, the silence rule may then clear it, and
  // the schedule works on what remains.
  if (state.hop_count % 8 == 0) estimate_tempo_autocorrelation(state);
  if (is_auto(state)) check_silence(state);
  schedule_beats(state);
}

void estimate_tempo_autocorrelation(LiveTempoState& state) {
  if (is_auto(state)) {
    estimate_auto(state);
  } else {
    estimate_manual(state);
  }
}

void check_silence(LiveTempoState& state) {
  if (!is_auto(state)) return;
  const float silence = silence_secs(state);
  const float hold = state.settings.holdSecs;
  // Silence acts in stages. With a hold of 1.75 s the beats go after 1.75 s, the tempo and history
  // after 2.25 s and the onset-signal memory after 6 s. With a hold of 12 s the last two both come
  // after 12.5 s. Repeating this on later silent hops does no harm.
  if (silence > hold) clear_schedule(state);
  if (silence > hold + 0.5f) {
    reset_tracker(state);
    state.onset_history.clear();
  }
  if (silence > std::max(hold + 0.5f, 6.0f)) {
    state.previous_log_detailed.fill(0.0f);
    state.signal_means.fill(0.0f);
    state.signal_peaks.fill(0.0f);
  }
}

void schedule_beats(LiveTempoState& state) {
  if (!state.grid_active) return;
  const bool automatic = is_auto(state);
  if (automatic && silence_secs(state) > state.settings.holdSecs) return;
  const float now = analysis_now(state);
  // After a restart this hop only finds the next grid point; emission begins with a later call.
  if (!state.next_beat_secs) {
    state.next_beat_secs = next_grid_time(state, now);
    return;
  }
  const float due_until = now + kHalfHopSecs;
  // At now = 10.000 a beat at 10.004 goes out and one at 10.007 waits for the next hop. The limit
  // of 4 matches what the schedule keeps, so beats from one call do not push each other out. The
  // advance of at least 0.1 s keeps the loop moving forward.
  for (int emitted = 0; emitted < 4 && *state.next_beat_secs <= due_until; ++emitted) {
    const float strength = automatic ? std::max(held_confidence(state), 0.2f) : 1.0f;
    state.scheduled_beats.push_back({state.beat_index, *state.next_beat_secs, strength});
    if (state.beat_index != std::numeric_limits<uint64_t>::max()) ++state.beat_index;
    *state.next_beat_secs += std::max(state.period_secs, 0.1f);
  }
}

std::optional<LiveTempoInfo> live_tempo_info(const LiveTempoState& state) {
  if (!state.enabled || (state.publish_only_with_grid && !state.grid_active) || !state.tempo_bpm) {
    return std::nullopt;
  }
  if (!is_auto(state)) {
    return LiveTempoInfo{*state.tempo_bpm, 1.0f, state.period_secs, state.phase_secs,
                         state.grid_active};
  }
  // Past the hold time the grid may still be marked active until the reset half a second later, so
  // silence is checked here as well.
  const bool running = state.grid_active && silence_secs(state) <= state.settings.holdSecs;
  return LiveTempoInfo{*state.tempo_bpm, held_confidence(state), state.period_secs,
                       state.phase_secs, running};
}

void update_live_tempo(LiveTempoState& state, std::span<const ModelBeat> beats, double t) {
  if (!state.enabled || !is_auto(state) || !std::isfinite(t)) return;
  const double now = analysis_now(state);
  if (t > now + 0.05 || now - t > 2.0) return;

  // The limit of 7 sets the array sizes below: 6 intervals and 7 * 6 / 2 = 21 pairs.
  const std::size_t k = std::min<std::size_t>(beats.size(), 7);
  if (k < 3) return;
  const auto newest = beats.last(k);
  for (const ModelBeat& beat : newest) {
    if (!std::isfinite(beat.time_secs) || beat.time_secs < 0.0) return;
    if (std::isnan(beat.strength) || beat.strength < 0.0f || beat.strength > 1.0f) return;
  }
  std::array<double, 6> intervals{};
  for (std::size_t i = 0; i + 1 < k; ++i) {
    intervals[i] = newest[i + 1].time_secs - newest[i].time_secs;
    if (!std::isfinite(intervals[i]) || !(intervals[i] > 0.0)) return;
  }

  // The median of the interval estimates of every pair of beats.
  std::array<double, 21> estimates{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = i + 1; j < k; ++j) {
      // Dividing by the number of beats between the pair makes each value a single-beat estimate.
      // Beats at 0, 0.5 and 1.02 give 0.5, 0.51 and 0.52, with a median of 0.51.
      estimates[count++] = (newest[j].time_secs - newest[i].time_secs) / static_cast<double>(j - i);
    }
  }
  // Sorts the filled part alone; the zeros after it would pull the median down.
  std::sort(estimates.begin(), estimates.begin() + count);
  const double estimate = count % 2 == 1 ? estimates[count / 2]
                                         : (estimates[count / 2 - 1] + estimates[count / 2]) / 2.0;
  // Allows 40 to 300 BPM, with a little slack for rounding that the later clamp removes.
  if (estimate < 0.199999999 || estimate > 1.500000001) return;
  for (std::size_t i = 0; i + 1 < k; ++i) {
    // One missed beat doubles an interval and so rejects the whole result.
    if (std::fabs(intervals[i] - estimate) > 0.040000001) return;
  }

  const double last = newest[k - 1].time_secs;
  if (last > t + 0.000000001 || last > now || now - last > 2.5 * estimate) return;

  float strength_sum = 0.0f;
  bool all_confident = true;
  for (const ModelBeat& beat : newest) {
    strength_sum += beat.strength;
    all_confident = all_confident && beat.strength >= 0.55f;
  }
  const float mean_strength = strength_sum / static_cast<float>(k);
  const double period = std::clamp(estimate, 0.2, 1.5);
  const float bpm = static_cast<float>(60.0 / period);

  if (mean_strength < 0.55f) return;
  const std::optional<LiveTempoInfo> info = live_tempo_info(state);
  // Beats within 4% of a running grid need a mean strength of 0.55; otherwise each single beat has
  // to reach it.
  const bool near_published = info && info->locked && std::fabs(bpm / info->bpm - 1.0f) <= 0.04f;
  if (!near_published && !all_confident) return;

  if (state.grid_active && state.settings.changeConfirmSecs > 0.0f && state.tempo_bpm &&
      std::fabs(bpm / *state.tempo_bpm - 1.0f) > 0.04f) {
    // The clock of a waiting change runs on if this result is newer, within 4% of the last
    // proposal and at most 2.25 s after it; otherwise it restarts at t. With a confirmation time
    // of 2 s, proposals at 10, 11 and 12 s are accepted at 12.
    double since = t;
    if (const auto& candidate = state.model_candidate;
        candidate && std::fabs(bpm / candidate->bpm - 1.0f) <= 0.04f && t > candidate->seen_secs &&
        t - candidate->seen_secs <= kModelLockoutSecs) {
      since = candidate->since_secs;
    }
    state.model_candidate = ModelTempoCandidate{since, bpm, t};
    // Set while the change is still waiting too, so estimation passes do not alter the grid in the
    // meantime.
    state.model_lockout_secs = t;
    if (state.settings.changeConfirmSecs > t - since) return;
  }

  state.model_candidate.reset();
  state.model_lockout_secs = t;
  state.tempo_bpm = bpm;
  state.period_secs = static_cast<float>(period);
  // The remainder is taken in double precision before narrowing, and last is not negative, so the
  // phase lies within one beat.
  state.phase_secs = static_cast<float>(std::fmod(last, period));
  state.confidence = mean_strength;
  state.grid_active = true;
  state.locked = true;
  state.phase_known = true;
  state.publish_only_with_grid = false;
  state.hold_budget = kHoldBudgetMax;
  clear_pending(state);
  state.miss_count = 0;
  float next = next_grid_time(state, analysis_now(state));
  // Keeps the new grid from adding a beat right after one already emitted: with period 0.5, a last
  // beat at 10.0 and a next point at 10.1, the next beat moves to 10.6.
  if (!state.scheduled_beats.empty() &&
      next - state.scheduled_beats.back().time_secs < 0.45f * state.period_secs) {
    next += state.period_secs;
  }
  state.next_beat_secs = next;
}

}  // namespace quorvane::audio::live_tempo
