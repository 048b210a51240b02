/*
 * Turns one logit per frame into beats, an overall tempo and tempo candidates from 10-second
 * windows. `pick_peaks` finds and merges maxima in frame units; `decode_beat_activations` converts
 * them to seconds, filters them by duration and passes the same beat list to the overall estimate
 * and to the window diagnostics. Peaks come out in strictly rising order, and the later steps
 * depend on that.
 */
#include "audio/beat_tracking/beat_decoding.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>

namespace quorvane::audio::beat_tracking {

namespace {

constexpr double kFramesPerSecond = 50.0;
// In frames on either side: a peak must hold its own over 3 frames, or 60 ms, each way.
constexpr std::ptrdiff_t kNeighbourhood = 3;
constexpr double kMergeDistance = 1.0;
constexpr double kWindowSecs = 10.0;
constexpr std::size_t kFewestWindowBeats = 3;
constexpr double kSmallestSpan = 0.001;
constexpr double kMergeTolerance = 0.03;
constexpr std::size_t kCandidatesKept = 4;

struct Peak {
  double position = 0;
  float logit = 0;
  // How many maxima the position averages; a double so that the mean below is not an integer
  // division.
  double merged = 1;
};

// Equal neighbours do not disqualify a frame, so each frame of a flat top can pass, and merging
// them is left to `pick_peaks`. A neighbour that is not a number never compares greater and is
// ignored; at the ends of the input the neighbourhood is cut short.
bool is_peak(std::span<const float> logits, std::ptrdiff_t i, float threshold) {
  const float v = logits[static_cast<std::size_t>(i)];
  if (!std::isfinite(v) || !(v > threshold)) return false;
  const auto n = static_cast<std::ptrdiff_t>(logits.size());
  for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(i - kNeighbourhood, 0);
       j <= std::min(i + kNeighbourhood, n - 1); ++j) {
    if (logits[static_cast<std::size_t>(j)] > v) return false;
  }
  return true;
}

std::vector<Peak> pick_peaks(std::span<const float> logits, float threshold) {
  std::vector<Peak> peaks;
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(logits.size()); ++i) {
    if (!is_peak(logits, i, threshold)) continue;
    const float v = logits[static_cast<std::size_t>(i)];
    const auto frame = static_cast<double>(i);
    // The distance is taken from the running mean, not from the last frame merged. Equal maxima at
    // frames 10, 11 and 12 give a peak at 10.5 and, since 12 - 10.5 = 1.5, a second one at 12.
    if (!peaks.empty() && frame - peaks.back().position <= kMergeDistance) {
      Peak& last = peaks.back();
      last.merged += 1;
      last.position += (frame - last.position) / last.merged;
      last.logit = std::max(last.logit, v);
    } else {
      peaks.push_back({frame, v, 1});
    }
  }
  return peaks;
}

// Folds one window's tempo into the first candidate less than 3 % from it, or appends one.
void add_window_tempo(std::vector<BeatGridCandidate>& candidates, double bpm, float confidence,
                      float coverage) {
  for (auto& c : candidates) {
    // The difference is relative to the candidate's present mean. A window of 123 BPM against a
    // candidate of 120 from two windows differs by 2.5 %, so the mean becomes (123 + 2 x 120) / 3
    // = 121.
    if (std::abs(c.bpm - bpm) / c.bpm < kMergeTolerance) {
      const double n = c.windows;
      const auto nf = static_cast<float>(c.windows);
      c.bpm = (bpm + c.bpm * n) / (n + 1);
      c.confidence = (confidence + c.confidence * nf) / (nf + 1.0f);
      c.coverage = (coverage + c.coverage * nf) / (nf + 1.0f);
      c.windows += 1;
      return;
    }
  }
  // Support stays 0 until the number of windows is known.
  candidates.push_back({bpm, confidence, 0.0f, coverage, 1});
}

BeatGridDiagnostics window_diagnostics(const std::vector<Beat>& beats, double duration_secs) {
  BeatGridDiagnostics diagnostics;
  for (std::size_t first = 0; first < beats.size();) {
    // Beats of one window are consecutive because the list is in time order; a beat at exactly 10
    // s opens window 1.
    const double w = std::floor(beats[first].time / kWindowSecs);
    std::size_t end = first + 1;
    while (end < beats.size() && std::floor(beats[end].time / kWindowSecs) == w) ++end;
    if (end - first >= kFewestWindowBeats) {
      const auto run = std::span(beats).subspan(first, end - first);
      // The estimate has a value here: the run holds at least three beats, and their times
      // strictly rise.
      const TempoEstimate e = *estimate_tempo_from_beats(run);
      const double window_end = std::isnan(duration_secs)
                                    ? (w + 1) * kWindowSecs
                                    : std::min((w + 1) * kWindowSecs, duration_secs);
      // The last window ends with the audio. At a duration of 45 s, beats from 40.5 to 44.5 s
      // cover 4 of 5 seconds, which is 0.8.
      const double span = std::max(window_end - w * kWindowSecs, kSmallestSpan);
      const auto coverage =
          static_cast<float>(std::clamp((run.back().time - run.front().time) / span, 0.0, 1.0));
      add_window_tempo(diagnostics.candidates, e.bpm, e.confidence, coverage);
      diagnostics.windowCount += 1;
    }
    first = end;
  }
  // Support is set before the list is cut, so it stays a share of all counted windows.
  for (auto& c : diagnostics.candidates) {
    c.support = static_cast<float>(c.windows) /
                static_cast<float>(std::max<std::uint32_t>(diagnostics.windowCount, 1));
  }
  std::stable_sort(diagnostics.candidates.begin(), diagnostics.candidates.end(),
                   [](const BeatGridCandidate& a, const BeatGridCandidate& b) {
                     if (a.windows != b.windows) return a.windows > b.windows;
                     // `strong_order` ranks every float, even one that is not a number, which
                     // keeps the comparison valid for the sort; full ties stay in order of first
                     // appearance.
                     return std::strong_order(a.confidence, b.confidence) > 0;
                   });
  if (diagnostics.candidates.size() > kCandidatesKept)
    diagnostics.candidates.resize(kCandidatesKept);
  return diagnostics;
}

}  // namespace

std::optional<TempoEstimate> estimate_tempo_from_beats(std::span<const Beat> beats) {
  if (beats.size() < 2) return std::nullopt;
  std::vector<double> intervals;
  intervals.reserve(beats.size() - 1);
  for (std::size_t j = 0; j + 1 < beats.size(); ++j) {
    const double interval = beats[j + 1].time - beats[j].time;
    // Leaving out intervals of 0 or less keeps the median above 0 for the division into 60.
    if (interval > 0) intervals.push_back(interval);
  }
  if (intervals.empty()) return std::nullopt;
  std::sort(intervals.begin(), intervals.end());
  // The median resists a missed beat: intervals of 0.5, 0.5, 1.0 and 0.5 s give 0.5 s and 120 BPM,
  // where their mean would give 96.
  const std::size_t mid = intervals.size() / 2;
  const double median =
      intervals.size() % 2 == 1 ? intervals[mid] : (intervals[mid - 1] + intervals[mid]) / 2;
  float strength_sum = 0.0f;
  for (const Beat& b : beats) strength_sum += b.strength;
  return TempoEstimate{60.0 / median, strength_sum / static_cast<float>(beats.size()), median,
                       beats.front().time};
}

BeatTrackingResult decode_beat_activations(std::span<const float> logits, double duration_secs,
                                           MusicCategory category) {
  const float threshold = category == MusicCategory::classical ? -1.0f : 0.0f;
  BeatTrackingResult result;
  for (const Peak& peak : pick_peaks(logits, threshold)) {
    const double time = peak.position / kFramesPerSecond;
    // A beat at exactly the duration is dropped, and a duration that is not a number drops them
    // all.
    if (!(duration_secs > time)) continue;
    // The logistic function maps logit 0 to 0.5 and -1 to about 0.27, so strengths lie above the
    // value of the threshold in use.
    const float strength = 1.0f / (1.0f + std::exp(-peak.logit));
    // The index is the list's size before the insertion, so dropped peaks leave no gaps in the
    // numbering.
    result.beats.push_back({time, strength, static_cast<std::uint32_t>(result.beats.size())});
  }
  if (result.beats.size() < 2) result.beats.clear();
  result.tempo = estimate_tempo_from_beats(result.beats);
  result.diagnostics = window_diagnostics(result.beats, duration_secs);
  return result;
}

}  // namespace quorvane::audio::beat_tracking
