/*
 * Turns a stream of audio samples into levels, band values, tempo input and classified onsets, one
 * hop at a time. Samples queue until a whole frame is available; each frame is analysed and the
 * window then moves on by one hop, so consecutive frames overlap. All state lives in the
 * LiveAudioAnalyzer, which must come from the create function because the band lists, edges and
 * spectrum state are set up there. Each hop feeds the tempo tracker, updates decaying peaks that
 * serve as automatic gain, stores a snapshot and then tries to pick an onset. Picking looks at the
 * hop three before the newest, so onsets are found three hops late.
 */
#include "audio/analysis/live_analyzer.h"

#include <algorithm>
#include <cmath>

namespace quorvane::audio::analysis {

namespace {

constexpr std::size_t onset_signal_count = 4;      // low, mid, high, broadband
constexpr float phase_offset_secs = 0.017414965f;  // 768 / 44,100
// Only the room reserved at creation; a larger block still makes the queue grow.
constexpr std::size_t pending_capacity = 4096;

// Drum ranges in Hz over the detailed bands.
struct HzRange {
  float low;
  float high;
};
constexpr HzRange kick_range{35.0f, 180.0f};
constexpr HzRange body_range{180.0f, 2500.0f};
constexpr HzRange crack_range{2500.0f, 8000.0f};
constexpr HzRange hat_range{5000.0f, 18000.0f};
constexpr float drum_strength_floor = 0.12f;

float sum_of_squares(std::span<const float> samples) {
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  return sum;
}

// Mean of the listed bands. The list must not be empty, since 0 / 0 would give NaN.
float mean_over(std::span<const float> values, std::span<const std::uint8_t> indices) {
  float sum = 0.0f;
  for (std::uint8_t j : indices) sum += values[j];
  return sum / static_cast<float>(indices.size());
}

float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The pooled band values integrated over [range.low, range.high], bands counted by their
// share of overlap; the range is limited to the outer edges.
float band_energy(std::span<const float, detailed_band_count> values, std::span<const float> edges,
                  HzRange range) {
  const float a = std::max(range.low, edges.front());
  const float b = std::min(range.high, edges.back());
  float energy = 0.0f;
  for (std::size_t j = 0; j < detailed_band_count; ++j) {
    // Bands without width are skipped, as the share below divides by the width.
    if (!(edges[j] < edges[j + 1])) continue;
    const float overlap = std::min(b, edges[j + 1]) - std::max(a, edges[j]);
    // A band from 100 to 200 Hz with value 2 adds 2 * 80 / 100 = 1.6 to a range of 35 to 180 Hz.
    if (overlap > 0.0f) energy += values[j] * overlap / (edges[j + 1] - edges[j]);
  }
  return energy;
}

// Square root of the energy over its peak, or 0 while the peak is negligible.
float relative_loudness(float energy, float peak) {
  return peak >= 0.0001f ? std::sqrt(std::clamp(energy / peak, 0.0f, 1.0f)) : 0.0f;
}

// Clamps to 0..1 and drops weak hits: 0.1 becomes 0, while 0.12 is kept.
float floored_strength(float value) {
  const float limited = std::clamp(value, 0.0f, 1.0f);
  return limited < drum_strength_floor ? 0.0f : limited;
}

// Analyses one frame as hop number h, counted from 0. The steps depend on their order: novelty
// needs the previous hop's values, the tempo step needs this hop's record, and onset picking needs
// the decayed peaks and this hop's snapshot.
void analyze_hop(LiveAudioAnalyzer& a, std::span<const float, live_frame_length> frame) {
  const std::uint64_t h = a.hops_analysed;
  live_tempo::LiveTempoState& tempo = a.tempo;

  // 1. Levels.
  const std::span<const float> hop = frame.first(live_hop_length);
  // The level covers only the frame's first hop, so no sample counts in two levels. The factors
  // 1/512 and 1/2048 are means only while they match the hop and frame lengths.
  const float hop_rms = std::sqrt(sum_of_squares(hop) * (1.0f / 512.0f));
  float largest = 0.0f;
  for (float s : hop) largest = std::max(largest, std::abs(s));
  const float frame_rms = std::sqrt(sum_of_squares(frame) * (1.0f / 2048.0f));

  // 2. Spectrum.
  const SpectrumFrame spectrum = analyze_spectrum_frame(a.spectrum, frame);
  tempo.phase_offset_secs = phase_offset_secs;

  // 3. Novelty per detailed band against the neighbours' previous log values.
  std::array<float, detailed_band_count> compressed{};
  std::array<float, detailed_band_count> novelty{};
  for (std::size_t j = 0; j < detailed_band_count; ++j) {
    compressed[j] = std::log(std::max(spectrum.detailed_bands[j], 0.0f) * 96.0f + 1.0f);
    float m = 0.0f;
    const std::size_t first = j == 0 ? 0 : j - 1;
    const std::size_t last = std::min(j + 1, detailed_band_count - 1);
    // Taking the largest of the band and its two neighbours keeps a tone that drifts into the next
    // band from counting as new energy.
    for (std::size_t k = first; k <= last; ++k) m = std::max(m, tempo.previous_log_detailed[k]);
    novelty[j] = std::max(compressed[j] - m, 0.0f);
  }
  // Replaced only after the loop, because each band also reads its upper neighbour's old value.
  tempo.previous_log_detailed = compressed;

  // 4. The raw onset signals.
  float novelty_sum = 0.0f;
  for (float n : novelty) novelty_sum += n;
  // The bands of the first three signals overlap. The broadband signal mixes the mean novelty,
  // where 0.03125 is 1/32 for 32 detailed bands, with the compressed spectral flux.
  const std::array<float, onset_signal_count> raw = {
      mean_over(novelty, a.low_bands), mean_over(novelty, a.mid_bands),
      mean_over(novelty, a.high_bands),
      0.72f * (novelty_sum * 0.03125f) +
          0.28f * std::log(1.0f + 0.025f * std::max(spectrum.flux, 0.0f))};

  // 5. Normalised by a slow mean and a decaying peak.
  std::array<float, onset_signal_count> y{};
  for (std::size_t i = 0; i < onset_signal_count; ++i) {
    const float x = raw[i];
    float& m = tempo.signal_means[i];
    float& p = tempo.signal_peaks[i];
    // The mean takes in the current value before it is subtracted. The peak rises at once and,
    // without new input, halves in about 155 hops.
    m = m + (x - m) * 0.0077101f;
    p = std::max(p * 0.9955392f, x);
    // With mean 0.2, peak 1 and x = 0.5 this gives (0.5 - 0.07) / 0.82, about 0.52. A negligible
    // peak yields 0 instead of a division by almost nothing.
    y[i] = p > 0.000001f ? std::min(std::max(x - 0.35f * m, 0.0f) / (0.82f * p), 1.0f) : 0.0f;
  }

  // 6. Signal and activity.
  const bool has_signal = std::isfinite(frame_rms) && frame_rms > 0.00001f;
  const float strongest = std::max({std::max(y[0], 0.0f), y[1], y[2], y[3]});
  const bool active = has_signal && strongest > 0.015f;
  const float hop_strength = has_signal ? strongest : 0.0f;

  // 7. The record for the tempo tracker.
  tempo.onset_history.push_back({y[0], y[1], y[2], y[3], active});
  tempo.hop_count = h + 1;
  if (active) tempo.last_active_hop = h;
  if (has_signal) tempo.last_signal_hop = h;

  // 8. Tempo.
  live_tempo::tempo_hop_step(tempo);

  // 9. Automatic gain.
  const float d = a.gain_decay;
  a.rms_peak = std::max(a.rms_peak * d, hop_rms);
  a.onset_excess_peak *= d;
  a.kick_energy_peak *= d;
  a.snare_energy_peak *= d;
  a.hihat_energy_peak *= d;
  for (std::size_t k = 0; k < band_count; ++k) {
    a.band_peaks[k] = std::max(a.band_peaks[k] * d, spectrum.bands[k]);
  }
  for (std::size_t k = 0; k < detailed_band_count; ++k) {
    a.detailed_peaks[k] = std::max(a.detailed_peaks[k] * d, spectrum.detailed_bands[k]);
  }
  a.level = a.rms_peak >= 0.000001f ? std::min(hop_rms / a.rms_peak, 1.0f) : 0.0f;
  for (std::size_t k = 0; k < band_count; ++k) {
    a.bands[k] =
        a.band_peaks[k] >= 0.0001f ? std::min(spectrum.bands[k] / a.band_peaks[k], 1.0f) : 0.0f;
  }
  for (std::size_t k = 0; k < detailed_band_count; ++k) {
    a.detailed_bands[k] = a.detailed_peaks[k] >= 0.0001f
                              ? std::min(spectrum.detailed_bands[k] / a.detailed_peaks[k], 1.0f)
                              : 0.0f;
  }
  a.raw_bands = spectrum.bands;
  a.raw_detailed = spectrum.detailed_bands;
  a.peak = std::min(largest, 1.0f);

  // 10.-11. Snapshot and onset picking.
  a.snapshots.push_back({spectrum.detailed_bands, a.detailed_bands, hop_strength});
  pick_live_onset(a, h);

  // 12.
  a.hops_analysed = h + 1;
}

}  // namespace

LiveAudioAnalyzer create_live_audio_analyzer() {
  LiveAudioAnalyzer a;
  a.spectrum = create_spectrum_analyzer();
  a.detailed_band_edges_hz = log_band_edges(detailed_band_count);
  const std::vector<float>& e = a.detailed_band_edges_hz;
  for (std::size_t j = 0; j < detailed_band_count; ++j) {
    // Geometric centre of the band; the floor of 1 Hz keeps a zero edge from pulling it to 0. A
    // band from 100 to 400 Hz has centre 200 and joins both the low and the mid list.
    const float centre = std::sqrt(std::max(e[j + 1], 1.0f) * std::max(e[j], 1.0f));
    const auto band = static_cast<std::uint8_t>(j);
    if (centre <= 240.0f) a.low_bands.push_back(band);
    if (centre >= 140.0f && centre <= 2800.0f) a.mid_bands.push_back(band);
    if (centre >= 1800.0f && centre <= 14000.0f) a.high_bands.push_back(band);
  }
  a.pending.reserve(pending_capacity);
  a.tempo = live_tempo::create_live_tempo_state();
  return a;
}

// Accepts blocks of any size, also empty ones, and answers whether at least one hop was analysed.
// With frames of 2048 and hops of 512, 3000 queued samples give two hops and leave 1976 for the
// next call.
bool analyze_live_audio_block(LiveAudioAnalyzer& analyzer, std::span<const float> samples) {
  std::vector<float>& pending = analyzer.pending;
  pending.insert(pending.end(), samples.begin(), samples.end());
  std::size_t read = 0;
  while (pending.size() - read >= live_frame_length) {
    analyze_hop(analyzer, std::span<const float, live_frame_length>(pending.data() + read,
                                                                    live_frame_length));
    read += live_hop_length;
  }
  // Erased once after the loop, since the frames are views into this queue; less than one frame
  // remains.
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(read));
  return read > 0;
}

// Decides whether hop c, three before the newest, is an onset, and if so rates it and its drum
// shares. It needs the three later hops to confirm a local maximum, so nothing happens until four
// snapshots are held.
void pick_live_onset(LiveAudioAnalyzer& a, std::uint64_t newest_hop) {
  const std::size_t held = a.snapshots.size();
  if (newest_hop < 3 || held < 4) return;
  const std::uint64_t c = newest_hop - 3;
  // Hop number of the first held snapshot; subtracting it turns a hop number into a position.
  const std::uint64_t oldest_held = newest_hop + 1 - held;
  // The held snapshots of hops max(from, oldest held) to `to` (never past the newest).
  const auto held_hops = [&](std::uint64_t from, std::uint64_t to) {
    const std::uint64_t first = std::max(from, oldest_held);
    return a.snapshots.view().subspan(static_cast<std::size_t>(first - oldest_held),
                                      static_cast<std::size_t>(to + 1 - first));
  };
  // Stops at hop 0 where the unsigned subtraction would wrap around.
  const auto before = [c](std::uint64_t n) { return c >= n ? c - n : 0; };
  const float s = a.snapshots[static_cast<std::size_t>(c - oldest_held)].hop_strength;

  // Local maximum over 3 hops each side (equal values do not prevent an onset).
  for (const HopSnapshot& snapshot : held_hops(before(3), c + 3)) {
    if (snapshot.hop_strength > s) return;
  }

  // Threshold over the upper median of up to 12 hops.
  std::size_t n = 0;
  // Hops c - 8 to c + 3, fewer near the start, so median_scratch needs room for 12 values.
  for (const HopSnapshot& snapshot : held_hops(before(8), c + 3)) {
    a.median_scratch[n++] = snapshot.hop_strength;
  }
  const auto scratch_end = a.median_scratch.begin() + static_cast<std::ptrdiff_t>(n);
  const auto middle = a.median_scratch.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(a.median_scratch.begin(), middle, scratch_end);
  // With 12 values the median is the seventh smallest; a median of 0.2 gives a threshold of 0.31.
  // The constant part keeps near silence from producing onsets.
  const float threshold = 1.5f * *middle + 0.01f;
  if (!(s > threshold)) return;

  // Refractory time of 3 hops.
  if (a.last_onset_hop && c - *a.last_onset_hop < 3) return;
  a.last_onset_hop = c;

  const float excess = s - threshold;
  // Raised before the division, so the divisor is above zero and a new largest excess gets
  // strength 1. With a peak of 0.4, an excess of 0.1 gives 0.25.
  a.onset_excess_peak = std::max(a.onset_excess_peak, excess);
  const float strength = std::clamp(excess / a.onset_excess_peak, 0.0f, 1.0f);

  // Pooling over hops c - 1 to c + 1.
  std::array<float, detailed_band_count> pooled_raw{};
  std::array<float, detailed_band_count> pooled_normalized{};
  // The maximum over three hops catches bands that peak just before or after the onset hop.
  for (const HopSnapshot& snapshot : held_hops(before(1), c + 1)) {
    for (std::size_t j = 0; j < detailed_band_count; ++j) {
      pooled_raw[j] = std::max(pooled_raw[j], snapshot.raw_detailed[j]);
      pooled_normalized[j] = std::max(pooled_normalized[j], snapshot.normalized_detailed[j]);
    }
  }

  // Drum energies, their peaks and shares.
  const std::span<const float> edges = a.detailed_band_edges_hz;
  const float kick_e = band_energy(pooled_raw, edges, kick_range);
  // The hat range overlaps the crack range between 5000 and 8000 Hz, so the three shares need not
  // add up to 1.
  const float snare_e = 0.6f * band_energy(pooled_raw, edges, crack_range) +
                        band_energy(pooled_raw, edges, body_range);
  const float hihat_e = band_energy(pooled_raw, edges, hat_range);
  float pooled_sum = 0.0f;
  for (float v : pooled_raw) pooled_sum += v;
  const float total = std::max(pooled_sum, 0.0001f);
  // Peaks are raised first, so each energy is compared with a peak at least as large.
  a.kick_energy_peak = std::max(a.kick_energy_peak, kick_e);
  a.snare_energy_peak = std::max(a.snare_energy_peak, snare_e);
  a.hihat_energy_peak = std::max(a.hihat_energy_peak, hihat_e);
  const float kick_rel = relative_loudness(kick_e, a.kick_energy_peak);
  const float snare_rel = relative_loudness(snare_e, a.snare_energy_peak);
  const float hihat_rel = relative_loudness(hihat_e, a.hihat_energy_peak);
  const float kick_ratio = std::clamp(kick_e / total, 0.0f, 1.0f);
  const float snare_ratio = std::clamp(snare_e / total, 0.0f, 1.0f);
  const float hihat_ratio = std::clamp(hihat_e / total, 0.0f, 1.0f);

  const float kick_score = smoothstep(0.22f, 0.48f, kick_ratio);
  const float snare_score = smoothstep(0.18f, 0.42f, snare_ratio);
  const float hat_score = smoothstep(0.35f, 0.70f, hihat_ratio);
  // Dominance starts at higher shares than the scores and weakens the competing drums. A kick
  // share of 0.5 gives a full kick score and a dominance of 0.5, which halves snare and hi-hat.
  const float kick_dominance = smoothstep(0.35f, 0.65f, kick_ratio);
  const float hat_dominance = smoothstep(0.55f, 0.85f, hihat_ratio);

  LiveOnset onset;
  onset.index = c;
  onset.strength = strength;
  onset.detailed_bands = pooled_normalized;
  onset.kick_strength = floored_strength(kick_score * kick_rel * strength);
  // A dominant hi-hat reduces the snare to 0.35 at the least, whereas a fully dominant kick
  // removes it.
  onset.snare_strength = floored_strength(std::max(1.0f - hat_dominance, 0.35f) * snare_rel *
                                          strength * snare_score * (1.0f - kick_dominance));
  onset.hihat_strength =
      floored_strength((1.0f - kick_dominance) * hihat_rel * strength * hat_score);
  // Added even when all three drum strengths are 0; the onset itself still counts.
  a.recent_onsets.push_back(onset);
}

}  // namespace quorvane::audio::analysis
