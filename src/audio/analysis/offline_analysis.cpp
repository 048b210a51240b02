/*
 * Turns a media file into one result by decoding it twice and joining what both passes give. The
 * first pass feeds an accumulator that grows one series per measure; onsets and drum hits are read
 * from these raw series before they are scaled in place. The second pass fills a beat spectrogram,
 * which goes to the beat model or, when too short or silent, straight to the beat decoder. Each
 * stage that can fail returns its error at once. The series are moved into the result at the end,
 * so nothing may read them from the accumulator after that.
 */
#include "audio/analysis/offline_analysis.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "audio/analysis/music_category.h"
#include "audio/analysis/onsets.h"
#include "audio/analysis/spectrum.h"
#include "audio/beat_spectrogram/beat_spectrogram.h"
#include "audio/beat_tracking/beat_model.h"
#include "audio/beat_tracking/offline_inference.h"
#include "audio/decode/decode_stream.h"
#include "audio/decode/probe.h"

namespace quorvane::audio::analysis {

namespace {

constexpr std::uint32_t kAnalysisRate = 44100;
constexpr std::uint32_t kBeatRate = 22050;
constexpr std::size_t kHop = 512;
constexpr std::size_t kWindow = spectrum_frame_length;
constexpr double kFirstPassShare = 0.2;
constexpr auto kProgressThrottle = std::chrono::milliseconds(100);

// Cuts blocks of any size into overlapping windows and appends one entry per window to each
// series, except `peaks`, which gets two: the lowest and then the highest sample.
struct AnalysisAccumulator {
  SpectrumAnalyzer analyzer = create_spectrum_analyzer();
  // Samples not yet dropped by the hop loop; fewer than one window remains between blocks.
  std::vector<float> pending;
  std::vector<float> rms;
  std::vector<float> peaks;
  std::array<std::vector<float>, band_count> band_series;
  std::array<std::vector<float>, detailed_band_count> detailed_series;
  std::vector<float> flux;
  // Counts every sample received, including a tail too short for a window, so the duration does
  // not depend on the frame count.
  std::uint64_t samples_decoded = 0;

  void take(std::span<const float> block) {
    pending.insert(pending.end(), block.begin(), block.end());
    samples_decoded += block.size();
    std::size_t p = 0;
    // With 3000 samples held, windows start at 0 and 512; at 1024 only 1976 samples are left, so
    // the loop stops and these wait for the next block.
    while (pending.size() - p >= kWindow) {
      // The squares are summed in double precision: a float file may hold finite samples
      // whose squares overflow single precision, and its level must still be a number.
      double sum = 0.0;
      float low = pending[p];
      float high = pending[p];
      // Level and peaks cover only the 512 samples by which the window advances, so neighbouring
      // frames never count a sample twice, while the spectrum below reads the full 2048.
      for (std::size_t i = p; i < p + kHop; ++i) {
        const float s = pending[i];
        sum += static_cast<double>(s) * s;
        low = std::min(low, s);
        high = std::max(high, s);
      }
      rms.push_back(static_cast<float>(std::sqrt(sum * (1.0 / static_cast<double>(kHop)))));
      peaks.push_back(low);
      peaks.push_back(high);
      // Windows must be analysed in stream order, because the flux compares each one with the
      // spectrum before it.
      const auto frame = analyze_spectrum_frame(
          analyzer, std::span<const float, kWindow>(pending.data() + p, kWindow));
      for (std::size_t k = 0; k < band_count; ++k) band_series[k].push_back(frame.bands[k]);
      for (std::size_t k = 0; k < detailed_band_count; ++k)
        detailed_series[k].push_back(frame.detailed_bands[k]);
      flux.push_back(frame.flux);
      p += kHop;
    }
    // Erasing once per block, after the loop, moves the remaining samples once instead of after
    // every window.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(p));
  }
};

// Divides `values` by their maximum (from 0, NaN ignored) when it reaches `threshold`,
// otherwise zeroes them; answers the maximum as found.
float normalise(std::vector<float>& values, float threshold) {
  float top = 0.0f;
  for (float v : values)
    if (!std::isnan(v) && v > top) top = v;
  // Below the threshold the series is zeroed, as dividing by a tiny maximum would raise
  // near-silence to full scale.
  if (top >= threshold) {
    for (float& v : values) v /= top;
  } else {
    std::fill(values.begin(), values.end(), 0.0f);
  }
  return top;
}

bool cancelled(const AudioAnalysisJob& job) {
  return job.cancel_flag && job.cancel_flag->load();
}

}  // namespace

std::optional<std::string> analysis_length_refusal(double duration_secs) {
  const double hours = duration_secs / 3600.0;
  // Exactly 4 hours passes, and so does a NaN duration, since the comparison is then false. 18,000
  // s gives "audio too long to analyze (5.0h, max 4h)".
  if (!(hours > kLongestAnalysisHours)) return std::nullopt;
  char text[96];
  std::snprintf(text, sizeof text, "audio too long to analyze (%.1fh, max %gh)", hours,
                kLongestAnalysisHours);
  return std::string(text);
}

std::expected<AudioAnalysisResult, std::string> analyze_audio_file(const AudioAnalysisJob& job) {
  // Stands in when the job carries no flag, because the decoder is given a reference.
  static const std::atomic<bool> never_cancelled{false};
  const std::atomic<bool>& cancel_flag = job.cancel_flag ? *job.cancel_flag : never_cancelled;

  auto probe = decode::probe_audio_file(job.ffprobe_path, job.media_path);
  if (!probe) return std::unexpected(std::move(probe.error()));
  const double duration = probe->duration_secs;
  if (auto refusal = analysis_length_refusal(duration)) return std::unexpected(std::move(*refusal));

  AnalysisAccumulator acc;
  double expected_samples = duration * static_cast<double>(kAnalysisRate);
  // Keeps the progress division defined when the probed duration is zero, negative or NaN.
  if (std::isnan(expected_samples) || expected_samples < 1.0) expected_samples = 1.0;
  std::optional<std::chrono::steady_clock::time_point> last_progress;
  auto first = decode::decode_audio_stream(
      job.ffmpeg_path, job.media_path, kAnalysisRate, cancel_flag,
      [&](std::span<const float> block) {
        acc.take(block);
        const auto now = std::chrono::steady_clock::now();
        // The samples are taken before this test, so throttling skips a report and never audio.
        // The first block always passes, as no report time is set yet.
        if (last_progress && now - *last_progress < kProgressThrottle) return;
        last_progress = now;
        if (job.progress) {
          const double done = static_cast<double>(acc.samples_decoded) / expected_samples;
          // For a 60 s file 2,646,000 samples are expected, so 1,323,000 decoded samples report
          // 0.2 x 0.5 = 0.1. The cap covers files that run longer than the probe said.
          job.progress(job.media_path, kFirstPassShare * std::min(done, 1.0));
        }
      });
  if (!first) return std::unexpected(std::move(first.error()));

  AudioAnalysisResult result;
  // Must precede the normalisation below: the onset threshold has an absolute part, and the drum
  // scores compare bands with one another, which scaling each band by its own maximum would
  // distort.
  result.onsets = detect_onsets(acc.flux);
  const auto detailed_edges = log_band_edges(detailed_band_count);
  // A file of fewer than 2048 samples completes no window and leaves the series empty.
  const bool every_detailed_filled = std::ranges::all_of(
      acc.detailed_series, [](const std::vector<float>& s) { return !s.empty(); });
  if (!result.onsets.empty() && every_detailed_filled)
    result.drumHits = classify_drum_hits(result.onsets, acc.detailed_series, detailed_edges);

  result.rmsMax = normalise(acc.rms, 0.000001f);
  for (std::size_t k = 0; k < band_count; ++k)
    result.bandMaxes[k] = normalise(acc.band_series[k], 0.0001f);
  for (std::size_t k = 0; k < detailed_band_count; ++k)
    result.detailedBandMaxes[k] = normalise(acc.detailed_series[k], 0.0001f);
  result.spectralFluxMax = normalise(acc.flux, 0.01f);

  beat_spectrogram::BeatSpectrogram spectrogram(kBeatRate);
  // The first pass has found samples, so a file too short to keep one at the beat rate is
  // no error: its spectrogram is empty and the beats take the no-activation path.
  auto second = decode::decode_audio_stream(
      job.ffmpeg_path, job.media_path, kBeatRate, cancel_flag,
      [&](std::span<const float> block) { spectrogram.push(block); },
      decode::EmptyDecode::accepted);
  if (!second) return std::unexpected(std::move(second.error()));
  const auto beat_input = std::move(spectrogram).finish();

  MusicCategory category = job.requested_category;
  // The genre tag is consulted only when the job leaves the choice open; a requested category
  // always wins.
  if (category == MusicCategory::auto_detect)
    category = probe->genre ? music_category_from_genre(*probe->genre) : MusicCategory::other;

  auto model_dir = beat_tracking::beat_model_dir(job.sidecars);
  if (!model_dir) return std::unexpected(std::move(model_dir.error()));
  const auto model_path = *model_dir / beat_tracking::kOfflineBeatModelFile;

  // Catches a flag set after the second decode ended; the short path below is not given the flag
  // at all.
  if (cancelled(job)) return std::unexpected(std::string(kAnalysisCancelledText));
  const auto& values = beat_input.values;
  // The model input must be whole rows of mel bands with finite values. An empty list passes both
  // tests and is handled below.
  if (values.size() % beat_spectrogram::mel_band_count != 0 ||
      !std::ranges::all_of(values, [](float v) { return std::isfinite(v); }))
    return std::unexpected(std::string(kInvalidBeatSpectrogramText));

  beat_tracking::BeatTrackingResult beats;
  // With no values, under one second of audio or practically no signal, the model is skipped and
  // the decoder gets an empty activation list.
  if (values.empty() || beat_input.duration_secs < 1.0 || beat_input.peak < 0.000001f) {
    beats = beat_tracking::decode_beat_activations({}, beat_input.duration_secs, category);
  } else {
    beat_tracking::OfflineBeatJob beat_job{job.cancel_flag, job.progress, job.media_path};
    auto tracked = beat_tracking::run_offline_beat_model(beat_job, model_path, values,
                                                         beat_input.duration_secs, category);
    if (!tracked) return std::unexpected(std::move(tracked.error()));
    beats = std::move(*tracked);
  }

  result.durationSecs =
      static_cast<double>(acc.samples_decoded) / static_cast<double>(kAnalysisRate);
  // The count has to be read before `rms` is moved out on the next line.
  result.frameCount = static_cast<std::uint32_t>(acc.rms.size());
  result.rms = std::move(acc.rms);
  for (std::size_t k = 0; k < band_count; ++k) result.bands[k] = std::move(acc.band_series[k]);
  result.bandEdgesHz = log_band_edges(band_count);
  for (std::size_t k = 0; k < detailed_band_count; ++k)
    result.detailedBands[k] = std::move(acc.detailed_series[k]);
  result.detailedBandEdgesHz = detailed_edges;
  result.beats = std::move(beats.beats);
  result.tempo = beats.tempo;
  result.beatGridDiagnostics = std::move(beats.diagnostics);
  result.requestedMusicCategory = job.requested_category;
  result.musicCategory = category;
  result.genre = probe->genre;
  result.spectralFlux = std::move(acc.flux);
  result.peaks = std::move(acc.peaks);
  return result;
}

}  // namespace quorvane::audio::analysis
