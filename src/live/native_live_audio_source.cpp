/*
 * Reads levels and hits out of one analysis frame, without keeping anything between calls.
 * evaluate_audio_source gives a shaped level from 0 to 1, in which onsets and beat ticks fade with
 * their age. For motion, build_beat_grid and the two collect functions give the single hits
 * instead, and the caller passes in the last index or tick it has seen. Grid ticks are numbered
 * absolutely, not by their place in the frame, which is what makes that comparison work across
 * frames.
 */
#include "live/native_live_audio_source.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::live {
namespace {

using renderer::AudioFeature;
using renderer::AudioSource;
using renderer::DrumHitSource;

constexpr std::size_t kDetailedBandEdges = 33;
// Keeps a tick that lies exactly on a boundary from being lost or counted twice through rounding.
constexpr double kGridEpsilon = 1e-9;
constexpr double kAgeTolerance = 1e-6;
// Ticks between beats, which a subdivision adds, are weaker than those on a beat.
constexpr double kOffBeatStrength = 0.65;
// Beyond this the grid's tick arithmetic in f64 would no longer be exact.
constexpr double kLargestExactTick = 9.0e15;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The weighted mean of `values` over the window lo..hi (ordered, not below 0) across the 32
// detailed bands; 0 unless there are exactly 33 edges or when the window covers no band.
double band_window_value(std::span<const float> values, std::span<const float> edges, double low,
                         double high) {
  if (edges.size() != kDetailedBandEdges || values.size() + 1 < kDetailedBandEdges) return 0;
  const double lo = std::max(std::min(low, high), 0.0);
  const double hi = std::max({low, high, lo});
  double weighted = 0;
  double weights = 0;
  for (std::size_t i = 0; i + 1 < kDetailedBandEdges; ++i) {
    // The weight is the overlap of band and window in Hz, negative overlaps counting as 0. A
    // window from 50 to 150 over the bands 0-100 and 100-200 weighs both with 50 and gives their
    // plain mean.
    const double w = std::max(0.0, std::min(hi, static_cast<double>(edges[i + 1])) -
                                       std::max(lo, static_cast<double>(edges[i])));
    weighted += static_cast<double>(values[i]) * w;
    weights += w;
  }
  return weights == 0 ? 0 : weighted / weights;
}

// Whether tick j falls on a beat: j x interval is a whole number of subdivisions. Ticks,
// intervals and subdivisions are whole numbers here, ticks below 9e15 and the others at most
// 16 after validation, so the product is exact in i64.
bool on_beat(double tick, double interval, double subdivision) {
  const auto product = static_cast<std::int64_t>(tick) * static_cast<std::int64_t>(interval);
  const auto steps = static_cast<std::int64_t>(subdivision);
  if (steps <= 0 || interval > 1e3 || subdivision > 1e3) {
    return std::fmod(tick * interval, subdivision) == 0;
  }
  return product % steps == 0;
}

// A missing value or one that rounds below 1 counts as 1, so neither factor can be 0 where it
// divides; 2.6 becomes 3.
double whole_at_least_one(const std::optional<double>& v) {
  return v ? std::max(std::round(*v), 1.0) : 1.0;
}

// Tick j lies at beat position j * interval / subdivision. Each detected beat gives the ticks from
// itself up to the next beat, placed by the tempo's period.
void auto_grid(const records::LiveAudioFrame& frame, double period, double interval,
               double subdivision, double window, std::vector<BeatGridTick>& out) {
  const double limit = window + kAgeTolerance;
  std::vector<BeatGridTick>& ticks = out;
  ticks.reserve(frame.recentBeats.size() *
                static_cast<std::size_t>(std::min(subdivision / interval + 1, 64.0)));
  for (const records::LiveBeat& beat : frame.recentBeats) {
    const double n = static_cast<double>(beat.index);
    // With interval 1 and subdivision 2, beat 3 gives ticks 6 and 7; the epsilon leaves tick 8 to
    // beat 4. With interval 3 and subdivision 1, beat 3 gives tick 1 and beat 4 gives none.
    const double first = std::ceil(n * subdivision / interval - kGridEpsilon);
    const double last = std::floor((n + 1) * subdivision / interval - kGridEpsilon);
    if (!(last < kLargestExactTick)) continue;
    for (double j = first; j <= last; ++j) {
      const double f = j * interval / subdivision - n;
      if (f < -kAgeTolerance || f >= 0.999999) continue;
      // A tick later in the beat is younger than the beat: at a period of 0.5 s and a beat age of
      // 0.3 s, the half-beat tick is 0.05 s old. A negative age means that the tick is still to
      // come.
      const double age = static_cast<double>(beat.ageSecs) - f * period;
      if (age < -kAgeTolerance || age > limit) continue;
      const double s = static_cast<double>(beat.strength);
      const double strength = clamp01(on_beat(j, interval, subdivision) ? s : kOffBeatStrength * s);
      ticks.push_back({static_cast<std::int64_t>(j), std::max(age, 0.0), strength});
    }
  }
  // Newest tick first; of the ticks two beats gave, the younger one (the first given on a
  // tie) stays.
  std::stable_sort(ticks.begin(), ticks.end(), [](const BeatGridTick& a, const BeatGridTick& b) {
    return a.tick != b.tick ? a.tick > b.tick : a.age < b.age;
  });
  // unique keeps the first of equal neighbours, so it depends on the sort above.
  ticks.erase(std::unique(ticks.begin(), ticks.end(),
                          [](const BeatGridTick& a, const BeatGridTick& b) { return a.tick == b.tick; }),
              ticks.end());
}

void manual_grid(const records::LiveAudioFrame& frame, double period, double phase,
                 double interval, double subdivision, double window,
                 std::vector<BeatGridTick>& out) {
  // At 120 BPM the period is 0.5 s, and a subdivision of 2 gives a tick every 0.25 s.
  const double step = period * interval / subdivision;
  if (!(step > 0) || !std::isfinite(step)) return;
  const double t = frame.analysisTimeSecs;
  // The newest tick not after the analysis time: at t = 10.1 with steps of 0.25 s and phase 0 it
  // is tick 40, which is 0.1 s old.
  const double k = std::floor((t - phase) / step + kGridEpsilon);
  if (k < 0 || !(k < kLargestExactTick)) return;
  // One more than the steps that fit the window, as both ends can hold a tick. The cap bounds the
  // work for very short steps and drops the oldest ticks.
  const double wanted = std::ceil(window / step) + 1;
  const double count = std::min(wanted, static_cast<double>(kMaxManualBeatGridTicks));
  if (!(count >= 1)) return;
  const double limit = window + kAgeTolerance;
  // Counts back from the newest tick, which gives the same newest-first order as auto_grid without
  // sorting.
  for (double i = 0; i < count; ++i) {
    const double m = k - i;
    if (m < 0) break;
    const double age = t - (m * step + phase);
    if (age < -kAgeTolerance || age > limit) continue;
    out.push_back({static_cast<std::int64_t>(m), std::max(age, 0.0),
                   on_beat(m, interval, subdivision) ? 1.0 : kOffBeatStrength});
  }
}

}  // namespace

// Only drum sources weigh an onset by kind; for other features the strength is returned as it is,
// not limited to 0..1.
double onset_hit_value(const AudioSource& source, std::span<const float> band_edges_hz,
                       const records::LiveOnset& onset) {
  if (source.feature != AudioFeature::drum) return onset.strength;
  switch (source.drumHitSource.value_or(DrumHitSource::kick)) {
    case DrumHitSource::snare:
      return clamp01(onset.snareStrength);
    case DrumHitSource::hihat:
      return clamp01(onset.hihatStrength);
    case DrumHitSource::custom: {
      // With only an upper edge given the band starts at 20 Hz; with neither it is 60 to 160 Hz.
      const double low = source.bandLowHz ? *source.bandLowHz : (source.bandHighHz ? 20.0 : 60.0);
      const double high = source.bandHighHz.value_or(160.0);
      const double s = band_window_value(onset.detailedBands, band_edges_hz, low, high);
      const double v = clamp01(s * static_cast<double>(onset.strength));
      // Weak matches of the chosen band are cut to 0, while a value exactly at the floor stays.
      return v < kCustomDrumHitFloor ? 0.0 : v;
    }
    case DrumHitSource::kick:
      break;
  }
  return clamp01(onset.kickStrength);
}

std::vector<BeatGridTick> build_beat_grid(const records::LiveAudioFrame& frame,
                                          const AudioSource& source, double window_secs) {
  std::vector<BeatGridTick> out;
  const double interval = whole_at_least_one(source.beatInterval);
  const double subdivision = whole_at_least_one(source.beatSubdivision);
  // A manual mode without a positive tempo falls back to the detected beats.
  const bool manual = source.beatGridMode == renderer::TempoMode::manual && source.manualBpm &&
                      *source.manualBpm > 0;
  double period = 0;
  double phase = 0;
  if (manual) {
    period = 60.0 / *source.manualBpm;
    // Brings the phase into one period: at 0.5 s, 1.2 becomes 0.2 and -0.1 becomes 0.4.
    phase = std::fmod(source.manualPhaseSecs.value_or(0.0), period);
    if (phase < 0) phase += period;
    // A phase that rounding left just short of a full period would number the ticks one lower and
    // shift which of them fall on a beat, so it counts as 0.
    if (std::abs(phase) <= kGridEpsilon || std::abs(phase - period) <= kGridEpsilon) phase = 0;
  } else {
    if (!frame.tempo) return out;
    period = frame.tempo->intervalSecs;
  }
  if (!(period > 0) || !std::isfinite(period) || !std::isfinite(frame.analysisTimeSecs)) {
    return out;
  }
  const double window = std::max(window_secs, 0.0);
  if (manual) {
    manual_grid(frame, period, phase, interval, subdivision, window, out);
  } else {
    auto_grid(frame, period, interval, subdivision, window, out);
  }
  return out;
}

double evaluate_audio_source(const AudioSource& source, const records::LiveAudioFrame& frame) {
  const double decay = source.envelope.decaySec;
  double b = 0;
  switch (source.feature) {
    case AudioFeature::rms:
      b = frame.rms;
      break;
    case AudioFeature::band: {
      const double i = std::clamp(std::floor(source.band.value_or(0.0)), 0.0, 7.0);
      // The clamp passes NaN through, and converting that to an index would be undefined, so such
      // a band reads the first one.
      b = frame.bands[std::isfinite(i) ? static_cast<std::size_t>(i) : 0];
      break;
    }
    case AudioFeature::bandRange:
      b = band_window_value(frame.detailedBands, frame.detailedBandEdgesHz,
                            source.bandLowHz.value_or(20.0), source.bandHighHz.value_or(160.0));
      break;
    case AudioFeature::onset:
    case AudioFeature::drum: {
      bool any = false;
      for (const records::LiveOnset& onset : frame.recentOnsets) {
        const double age = onset.ageSecs;
        double v = 0;
        // Without a decay an onset counts only while its age is 0 or less; the division by the
        // decay is never reached.
        if (decay > 0) {
          v = onset_hit_value(source, frame.detailedBandEdgesHz, onset) * std::exp(-age / decay);
        } else if (age <= 0) {
          v = onset_hit_value(source, frame.detailedBandEdgesHz, onset);
        } else {
          continue;
        }
        // The strongest faded hit sets the level, so overlapping hits do not add up. The first one
        // replaces the initial 0 instead of competing with it.
        b = any ? std::max(b, v) : v;
        any = true;
      }
      break;
    }
    case AudioFeature::beat: {
      // After seven decay times a tick has faded to about 0.001 of its strength, so older ones
      // hardly matter. A decay of 0.5 s looks back 3.5 s, and the window is at least 1 s.
      const double window = std::max(std::max(decay, 0.0) * 7.0, 1.0);
      bool any = false;
      for (const BeatGridTick& tick : build_beat_grid(frame, source, window)) {
        double v = 0;
        if (decay > 0) {
          v = tick.strength * std::exp(-tick.age / decay);
        } else if (tick.age <= kAgeTolerance) {
          v = tick.strength;
        } else {
          continue;
        }
        b = any ? std::max(b, v) : v;
        any = true;
      }
      break;
    }
  }
  const renderer::Envelope& e = source.envelope;
  // Gain comes before the floor: 0.4 with gain 2 and floor 0.2 gives 0.6 / 0.8 = 0.75. The small
  // divisor limit covers a floor of 1 or more.
  return std::clamp((b * e.gain - e.floor) / std::max(1.0 - e.floor, 1e-6), 0.0, 1.0);
}

// Gives the onsets above `last_index` in the order of the frame, or all of them without one. The
// caller raises its mark afterwards, otherwise the same onsets would count again in the next
// frame.
std::vector<OnsetHit> collect_onset_hits(std::span<const records::LiveOnset> onsets,
                                         const AudioSource& source,
                                         std::span<const float> band_edges_hz,
                                         std::optional<std::uint64_t> last_index) {
  std::vector<OnsetHit> out;
  for (const records::LiveOnset& onset : onsets) {
    if (last_index && onset.index <= *last_index) continue;
    out.push_back({onset.index, clamp01(onset_hit_value(source, band_edges_hz, onset))});
  }
  return out;
}

std::vector<BeatHit> collect_beat_hits(std::span<const BeatGridTick> grid,
                                       std::optional<std::int64_t> last_tick) {
  std::vector<BeatHit> out;
  // The grid is newest first, so walking it backwards gives the hits in the order in which they
  // sounded.
  for (auto it = grid.rbegin(); it != grid.rend(); ++it) {
    if (last_tick && it->tick <= *last_tick) continue;
    out.push_back({it->tick, it->strength});
  }
  return out;
}

}  // namespace quorvane::live
