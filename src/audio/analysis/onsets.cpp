/*
 * Finds onsets as local peaks of the flux that rise above a moving median, then scores each onset
 * as kick, snare and hi-hat from the band energies around it. Onsets carry a time rather than a
 * frame, so the drum scoring converts the time back to the frame it came from. The scoring runs in
 * two rounds: energies and their maxima over the onsets first, then scores relative to those
 * maxima. One onset can end up in several lists. No state is kept between calls.
 */
#include "audio/analysis/onsets.h"

#include <algorithm>
#include <cmath>

namespace quorvane::audio::analysis {

namespace {

constexpr double kFrameRate = 86.1328125;
constexpr double kFrameCentreSecs = 0.023219954648526078;

double frame_time(size_t i) {
  return static_cast<double>(i) / kFrameRate + kFrameCentreSecs;
}

// Larger of `m` and `v`; a NaN `v` leaves `m`.
float keep_max(float m, float v) {
  return v > m ? v : m;
}

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Rises from 0 at `a` to 1 at `b` and is flat outside; the two must differ. With limits 0.22 and
// 0.48, x = 0.35 lies halfway and gives 0.5.
float smoothstep(float a, float b, float x) {
  const float u = clamp01((x - a) / (b - a));
  return u * u * (3.0f - 2.0f * u);
}

// Ascending order with NaN after every number, so selection stays well defined.
bool number_less(float a, float b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

// The frames f - 1 to f + 1 that lie within lists of `len` values, as [first, last];
// first > last when none does.
struct FrameSpan {
  size_t first;
  size_t last;
};
// `len` must be at least 1, otherwise `len - 1` wraps around. Frame 0 of a one-frame list gives
// [0, 0]; frame `len + 1` gives [len, len - 1], which is empty.
FrameSpan frames_around(size_t f, size_t len) {
  return {f == 0 ? 0 : f - 1, std::min(f + 1, len - 1)};
}

// The shortest list sets the length, so a frame below it exists in every band.
size_t shortest_length(std::span<const std::vector<float>> series) {
  if (series.empty()) return 0;
  size_t len = series[0].size();
  for (const auto& s : series) len = std::min(len, s.size());
  return len;
}

// The square root lifts weaker hits: a quarter of the maximum energy reads 0.5. A maximum under
// 0.0001 counts as silence and reads 0.
float relative_level(float energy, float file_max) {
  return file_max >= 0.0001f ? std::sqrt(clamp01(energy / file_max)) : 0.0f;
}

// Normalises a list to its largest value and keeps the entries of at least 0.12.
void normalise_hits(std::vector<TimedStrength>& hits) {
  float m = 0;
  for (const auto& h : hits) m = keep_max(m, h.strength);
  if (!(m > 0)) {
    hits.clear();
    return;
  }
  for (auto& h : hits) h.strength = clamp01(h.strength / m);
  // The negated comparison also drops a NaN strength.
  std::erase_if(hits, [](const TimedStrength& h) { return !(h.strength >= 0.12f); });
}

}  // namespace

std::vector<TimedStrength> detect_onsets(std::span<const float> flux) {
  const size_t n = flux.size();
  struct Picked {
    size_t frame;
    float excess;  // over the frame's threshold
  };
  std::vector<Picked> picked;
  std::vector<float> window;  // the median's scratch, reused for every frame
  window.reserve(17);
  for (size_t i = 0; i < n; ++i) {
    const float v = flux[i];
    const size_t peak_last = std::min(i + 3, n - 1);
    bool exceeded = false;
    // Only a strictly larger neighbour rejects the frame, so equal values can all pass here and
    // the spacing test below keeps the first. A NaN value passes too, but then fails the threshold
    // test.
    for (size_t j = i >= 3 ? i - 3 : 0; j <= peak_last && !exceeded; ++j) exceeded = flux[j] > v;
    if (exceeded) continue;

    // The upper median of up to 17 values.
    window.assign(flux.begin() + (i >= 8 ? i - 8 : 0), flux.begin() + std::min(i + 8, n - 1) + 1);
    // Away from the ends this is index 8 of 17 values. Frame 0 sees 9 values and takes index 4;
    // with an even count it is the higher of the two middle values.
    const auto middle = window.begin() + window.size() / 2;
    std::nth_element(window.begin(), middle, window.end(), number_less);
    // A median of 0.02 gives a threshold of 0.04, so a flux of 0.10 has an excess of 0.06. The
    // constant keeps tiny fluctuations over a zero median from counting.
    const float threshold = 1.5f * *middle + 0.01f;

    if (v > threshold && (picked.empty() || i - picked.back().frame >= 3)) {
      picked.push_back({i, v - threshold});
    }
  }
  float max_excess = 0;
  for (const Picked& p : picked) max_excess = keep_max(max_excess, p.excess);
  std::vector<TimedStrength> onsets;
  onsets.reserve(picked.size());
  for (const Picked& p : picked) {
    onsets.push_back({frame_time(p.frame), max_excess > 0 ? p.excess / max_excess : 0.0f});
  }
  return onsets;
}

float band_energy_in_range(std::span<const std::vector<float>> series, std::span<const float> edges,
                           size_t frame, float low_hz, float high_hz) {
  const size_t n = series.size();
  const size_t len = shortest_length(series);
  if (n == 0 || len == 0) return 0;
  const FrameSpan frames = frames_around(frame, len);
  if (frames.first > frames.last) return 0;
  if (edges.size() != n + 1) return 0;
  const float a = std::max(edges[0], std::min(low_hz, high_hz));
  const float b = std::min(edges[n], std::max(low_hz, high_hz));
  // The range has been clipped to the outer edges, so one lying wholly outside them ends up empty
  // or reversed here.
  if (!(a < b)) return 0;
  float best = 0;
  for (size_t k = frames.first; k <= frames.last; ++k) {
    float e = 0;
    for (size_t j = 0; j < n; ++j) {
      // A band without width would divide by zero in the share below.
      if (!(edges[j] < edges[j + 1])) continue;
      const float overlap = std::min(b, edges[j + 1]) - std::max(a, edges[j]);
      if (!(overlap > 0)) continue;
      const float value = k < series[j].size() ? series[j][k] : 0.0f;
      // A band from 100 to 200 Hz with value 0.4 adds 0.5 x 0.4 = 0.2 to a range of 150 to 300 Hz.
      e += overlap / (edges[j + 1] - edges[j]) * value;
    }
    best = keep_max(best, e);
  }
  return best;
}

DrumHits classify_drum_hits(std::span<const TimedStrength> onsets,
                            std::span<const std::vector<float>> detailed_series,
                            std::span<const float> detailed_edges) {
  DrumHits hits;
  const size_t len = shortest_length(detailed_series);
  if (onsets.empty() || len == 0) return hits;

  struct DrumCandidate {
    double time;
    float strength;
    float kick_energy;
    float body_energy;
    float crack_energy;
    float hat_energy;
    float total_energy;
  };
  std::vector<DrumCandidate> candidates;
  candidates.reserve(onsets.size());
  for (const TimedStrength& onset : onsets) {
    // The nearest frame in double precision, halves away from zero, within the series.
    const double nearest = std::round((onset.time - kFrameCentreSecs) * kFrameRate);
    const size_t f = nearest >= 0 ? static_cast<size_t>(std::min(nearest, double(len - 1))) : 0;
    const auto energy = [&](float low, float high) {
      return band_energy_in_range(detailed_series, detailed_edges, f, low, high);
    };
    const FrameSpan frames = frames_around(f, len);
    float total = 0;
    for (size_t k = frames.first; k <= frames.last; ++k) {
      float sum = 0;
      for (const auto& s : detailed_series) sum += k < s.size() ? s[k] : 0.0f;
      // The total and each energy take their largest frame independently, so body and crack may
      // peak in different frames and together exceed the total; the shares are clamped for this
      // reason.
      total = keep_max(total, sum);
    }
    candidates.push_back({onset.time, clamp01(onset.strength), energy(35, 180), energy(180, 2500),
                          energy(2500, 8000), energy(5000, 18000), total});
  }

  const auto snare_energy = [](const DrumCandidate& c) {
    return c.body_energy + 0.6f * c.crack_energy;
  };
  // The maxima must be complete before any onset is scored, hence the separate loop.
  float kick_max = 0, snare_max = 0, hat_max = 0;
  for (const auto& c : candidates) {
    kick_max = keep_max(kick_max, c.kick_energy);
    snare_max = keep_max(snare_max, snare_energy(c));
    hat_max = keep_max(hat_max, c.hat_energy);
  }

  for (const auto& c : candidates) {
    const float snare_e = snare_energy(c);
    const float kick_rel = relative_level(c.kick_energy, kick_max);
    const float snare_rel = relative_level(snare_e, snare_max);
    const float hat_rel = relative_level(c.hat_energy, hat_max);
    // The floor avoids a division by zero for a silent onset.
    const float total = std::max(c.total_energy, 0.0001f);
    const float kick_share = clamp01(c.kick_energy / total);
    const float snare_share = clamp01(snare_e / total);
    const float hat_share = clamp01(c.hat_energy / total);
    // Fades out snare and hi-hat where low energy dominates: a kick share of 0.5 halves both, and
    // 0.65 or more removes them.
    const float not_kick = 1.0f - smoothstep(0.35f, 0.65f, kick_share);
    const float kick = c.strength * kick_rel * smoothstep(0.22f, 0.48f, kick_share);
    // A large hi-hat share weakens the snare but never below 0.35 of its score, since the two
    // ranges overlap between 5,000 and 8,000 Hz.
    const float snare = std::max(1.0f - smoothstep(0.55f, 0.85f, hat_share), 0.35f) * not_kick *
                        c.strength * snare_rel * smoothstep(0.18f, 0.42f, snare_share);
    const float hihat = not_kick * smoothstep(0.35f, 0.70f, hat_share) * c.strength * hat_rel;
    hits.kick.push_back({c.time, kick});
    hits.snare.push_back({c.time, snare});
    hits.hihat.push_back({c.time, hihat});
  }
  // Every onset was added to all three lists, even with score 0; this step removes the weak
  // entries from each list on its own scale.
  normalise_hits(hits.kick);
  normalise_hits(hits.snare);
  normalise_hits(hits.hihat);
  return hits;
}

}  // namespace quorvane::audio::analysis
