#pragma once
// The live analysis block: the captured mono signal of a live-audio session (44,100 Hz), cut
// into hops of 512 samples over frames of 2048, becomes per hop a level, 8 spectrum bands
// and 32 detailed bands scaled to the recent loudness, the peak sample, the four
// onset-strength signals (low, mid, high, broadband) that the live tempo tracker correlates,
// and a short list of recent onsets rated as kick, snare or hi-hat.
//
// Hop h analyses samples 512h to 512h + 2047 of the session's stream, however the blocks
// arrive. An onset of hop c is decided when hop c + 3 is analysed. The analyzer belongs to
// the capture thread: nothing is locked, nothing fails, and after creation a hop allocates
// nothing (only a block larger than any before grows the intake).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/analysis/spectrum.h"
#include "audio/live_tempo/live_tempo.h"

namespace quorvane::audio::analysis {

inline constexpr std::size_t live_hop_length = 512;
inline constexpr std::size_t live_frame_length = spectrum_frame_length;
inline constexpr float live_hop_secs = 0.011609977f;          // 512 / 44,100
inline constexpr float live_frame_secs = 0.04643991f;         // 2048 / 44,100
inline constexpr float onset_age_offset_secs = 0.023219954f;  // the centre of a frame to its end
inline constexpr std::size_t kept_hop_snapshots = 12;
inline constexpr std::size_t kept_recent_onsets = 4;

struct HopSnapshot {
  std::array<float, detailed_band_count> raw_detailed{};
  std::array<float, detailed_band_count> normalized_detailed{};
  float hop_strength = 0.0f;
};

struct LiveOnset {
  std::uint64_t index = 0;  // the onset's hop
  float strength = 0.0f;    // in [0, 1]; the largest onset of the last seconds reads 1
  std::array<float, detailed_band_count> detailed_bands{};  // normalised, pooled over ±1 hop
  float kick_strength = 0.0f;                               // in [0, 1]; below 0.12 reads 0
  float snare_strength = 0.0f;
  float hihat_strength = 0.0f;
};

struct LiveAudioAnalyzer {
  SpectrumAnalyzer spectrum;
  std::vector<float> detailed_band_edges_hz;  // 33 edges, published with every frame
  // Detailed bands averaged into the low, mid and high onset signals (0-10, 9-22, 21-29).
  std::vector<std::uint8_t> low_bands, mid_bands, high_bands;

  std::vector<float> pending;  // samples not yet consumed by a hop (at most 2047 between blocks)
  std::uint64_t hops_analysed = 0;

  // Onset picking.
  live_tempo::RecentRing<HopSnapshot, kept_hop_snapshots> snapshots;
  std::array<float, kept_hop_snapshots> median_scratch{};
  std::optional<std::uint64_t> last_onset_hop;
  live_tempo::RecentRing<LiveOnset, kept_recent_onsets> recent_onsets;  // oldest first

  // Automatic gain: every peak halves in 3 s unless renewed.
  float gain_decay = 0.9973211f;
  float rms_peak = 0.0f;
  std::array<float, band_count> band_peaks{};
  std::array<float, detailed_band_count> detailed_peaks{};
  float onset_excess_peak = 0.0f;
  float kick_energy_peak = 0.0f;
  float snare_energy_peak = 0.0f;
  float hihat_energy_peak = 0.0f;

  // Outputs of the latest hop.
  std::array<float, band_count> raw_bands{};
  std::array<float, detailed_band_count> raw_detailed{};
  std::array<float, band_count> bands{};  // raw bands over their peaks, in [0, 1]
  std::array<float, detailed_band_count> detailed_bands{};
  float level = 0.0f;  // hop RMS over its peak, in [0, 1]
  float peak = 0.0f;   // largest absolute sample of the hop, at most 1

  // The tempo tracker, fed one onset-strength record per hop. It also holds the onset
  // signals' memory (previous log detailed bands, slow means, decaying peaks), which its
  // silence rule clears.
  live_tempo::LiveTempoState tempo;
};

LiveAudioAnalyzer create_live_audio_analyzer();

// Takes a block of any length of mono samples in [-1, 1] (the caller has replaced non-finite
// values by 0), analyses every hop it completes and tells whether at least one was analysed.
bool analyze_live_audio_block(LiveAudioAnalyzer& analyzer, std::span<const float> samples);

// Decides whether hop `newest_hop` - 3 is an onset from the held snapshots, whose newest is
// that of `newest_hop`, and records it in `recent_onsets`. Called by each hop once its
// snapshot is held.
void pick_live_onset(LiveAudioAnalyzer& analyzer, std::uint64_t newest_hop);

}  // namespace quorvane::audio::analysis
