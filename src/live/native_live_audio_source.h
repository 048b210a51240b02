// Audio source levels of a native live audio binding: one `AudioSource` and one live analysis
// frame give the shaped level in [0, 1] (overall level, one of 8 bands, a frequency window
// over the 32 detailed bands, onsets, drum hits or a beat grid), the raw value of one onset,
// the ticks of a beat grid (from detected beats or from a manual tempo) and the hits that are
// new since the last frame.
//
// Every operation is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/event_payloads.h"
#include "renderer/stack/audio_bindings.h"

namespace quorvane::live {

// One tick of a beat grid: tick j lies j grid steps into the beat count (auto) or after the
// manual phase (manual); `age` in seconds, `strength` in [0, 1].
struct BeatGridTick {
  std::int64_t tick = 0;
  double age = 0;
  double strength = 0;
  bool operator==(const BeatGridTick&) const = default;
};

struct OnsetHit {
  std::uint64_t index = 0;
  double value = 0;  // in [0, 1]
  bool operator==(const OnsetHit&) const = default;
};

struct BeatHit {
  std::int64_t tick = 0;
  double strength = 0;
  bool operator==(const BeatHit&) const = default;
};

// A manual grid holds at most this many ticks.
inline constexpr std::size_t kMaxManualBeatGridTicks = 64;
// Seconds of beat grid that motion bindings look at for hits.
inline constexpr double kMotionBeatGridWindowSecs = 4.0;
// A custom drum hit below this counts as no hit.
inline constexpr double kCustomDrumHitFloor = 0.08;

// The raw value b of the source's feature, shaped by its envelope:
// clamp((b x gain - floor) / max(1 - floor, 1e-6), 0, 1). Onset and drum levels fade by
// exp(-age / decay) (without decay only onsets of age 0 or less count), a beat level does the
// same over the source's beat grid.
double evaluate_audio_source(const renderer::AudioSource& source,
                             const records::LiveAudioFrame& frame);

// One onset's raw value: its strength for any feature but "drum"; for "drum" the clamped
// kick, snare or hihat strength, or for "custom" the onset's energy over the band window
// (60..160 Hz without limits, 20..high with only a high limit) times its strength, clamped to
// [0, 1] and 0 below 0.08.
double onset_hit_value(const renderer::AudioSource& source, std::span<const float> band_edges_hz,
                       const records::LiveOnset& onset);

// The grid's ticks within `window_secs` seconds, newest (largest) tick first; empty without a
// positive finite period or a finite analysis time. Auto grids follow the detected beats
// with the tempo's beat interval (empty without a tempo), a tick given by two beats keeping
// the younger age; manual grids run from the manual bpm and phase, at most 64 ticks.
std::vector<BeatGridTick> build_beat_grid(const records::LiveAudioFrame& frame,
                                          const renderer::AudioSource& source, double window_secs);

// The onsets above `last_index` (all without one), in list order, with their clamped values.
std::vector<OnsetHit> collect_onset_hits(std::span<const records::LiveOnset> onsets,
                                         const renderer::AudioSource& source,
                                         std::span<const float> band_edges_hz,
                                         std::optional<std::uint64_t> last_index);

// The grid's ticks above `last_tick` (all without one), oldest first.
std::vector<BeatHit> collect_beat_hits(std::span<const BeatGridTick> grid,
                                       std::optional<std::int64_t> last_tick);

}  // namespace quorvane::live
