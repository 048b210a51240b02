// Onsets and drum hits of a whole file, from the per-frame series of the offline analysis.
//
// Frames run at 86.1328125 a second; frame i is centred at i / 86.1328125 +
// 0.023219954648526078 s. Both routines see the whole series, so their windows reach into
// the future and their normalisations use maxima over the file. Arithmetic is in single
// precision unless a comment says otherwise; every maximum starts at 0 and ignores NaN.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "audio/analysis/analysis_result.h"

namespace quorvane::audio::analysis {

// The onsets of a spectral flux series, in increasing time: frames that no value within 3
// frames exceeds, above 1.5 x the median of the 17 frames around them + 0.01, at least 3
// frames after the previous onset. Strength is the excess over that threshold relative to
// the largest excess.
std::vector<TimedStrength> detect_onsets(std::span<const float> flux);

// The energy of the frequency range low_hz..high_hz (either order) in frames frame - 1 to
// frame + 1 of `series` (one list per band, band j spanning edges[j] to edges[j + 1]): per
// frame the sum of the bands, each weighted by the share of its width inside the range, and
// the largest of those sums. 0 when the series are empty, the frame lies past their end,
// the edges are not one more than the lists, or the range misses the edges.
float band_energy_in_range(std::span<const std::vector<float>> series, std::span<const float> edges,
                           size_t frame, float low_hz, float high_hz);

// Scores each onset as a kick (35-180 Hz), a snare (180-2,500 Hz plus 0.6 x 2,500-8,000 Hz)
// and a hi-hat (5,000-18,000 Hz) from the detailed bands around it, against the file's
// loudest candidate in that range and the onset's total energy. Each list is normalised to
// its largest value and keeps the entries of at least 0.12; a list whose largest value is 0
// is empty. No onsets, or an empty detailed list, give three empty lists.
DrumHits classify_drum_hits(std::span<const TimedStrength> onsets,
                            std::span<const std::vector<float>> detailed_series,
                            std::span<const float> detailed_edges);

}  // namespace quorvane::audio::analysis
