#pragma once
// Beat logits to beats and tempo.
//
// `decode_beat_activations` picks the local maxima of one beat logit per frame (50 frames a
// second) above a threshold (0, or -1 for classical music), merges maxima one frame apart into
// their running mean, drops beats at or after the duration and reports no beat list of a
// single beat. The tempo of all beats is the median interval's; as diagnostics every
// 10-second window (aligned to 0 s) with at least 3 beats gives a tempo, and window tempos
// less than 3 % apart merge into candidates, of which the four behind the most windows (ties:
// higher confidence) are kept in that order. Pure functions; nothing fails.

#include <optional>
#include <span>
#include <vector>

#include "audio/analysis/analysis_result.h"

namespace quorvane::audio::beat_tracking {

using analysis::Beat;
using analysis::BeatGridCandidate;
using analysis::BeatGridDiagnostics;
using analysis::MusicCategory;
using analysis::TempoEstimate;

struct BeatTrackingResult {
  std::optional<TempoEstimate> tempo;
  std::vector<Beat> beats;  // in time order
  BeatGridDiagnostics diagnostics;
};

BeatTrackingResult decode_beat_activations(std::span<const float> logits, double duration_secs,
                                           MusicCategory category);

// The median interval's tempo of beats in time order; none for fewer than two beats (or no
// interval greater than 0). Confidence is the mean strength, the phase the first beat's time.
std::optional<TempoEstimate> estimate_tempo_from_beats(std::span<const Beat> beats);

}  // namespace quorvane::audio::beat_tracking
