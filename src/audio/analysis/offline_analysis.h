#pragma once
// The offline analysis of one audio or video file: two FFmpeg passes over it. The first, at
// 44,100 Hz, is cut into frames of 2048 samples every 512 while it arrives (level and sample
// peaks of each frame's first hop, 8 and 32 band energies, spectral flux); onsets and drum
// hits follow, then each series is divided by its maximum. The second, at 22,050 Hz, feeds
// the beat spectrogram, which the offline beat model turns into beats and tempo.
//
// A file of N samples gives max(0, floor((N - 2048) / 512) + 1) frames: the last partial
// window is dropped. Frame i is centred at i / 86.1328125 + 1024 / 44,100 s. Files longer
// than 4 hours are refused before FFmpeg starts. Progress runs from 0 to 0.2 during the first
// pass (at most one report every 100 ms) and from 0.25 to 0.99 while the beat model runs.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "audio/analysis/analysis_result.h"
#include "video/sidecar.h"

namespace quorvane::audio::analysis {

inline constexpr std::string_view kAnalysisCancelledText = "audio analysis cancelled";
inline constexpr std::string_view kInvalidBeatSpectrogramText = "Invalid beat spectrogram";
inline constexpr double kLongestAnalysisHours = 4.0;

// Receives the media path and a fraction from 0 to 1; its own failures are its own.
using AnalysisProgress = std::function<void(const std::string& media_path, double fraction)>;

struct AudioAnalysisJob {
  AnalysisProgress progress;           // may be empty
  video::SidecarLocations sidecars;    // the resource folder holding the beat model
  std::string ffprobe_path;
  std::string media_path;              // passed unchanged to the tools and to `progress`
  std::string ffmpeg_path;
  std::shared_ptr<std::atomic<bool>> cancel_flag;  // set by others to stop the run
  MusicCategory requested_category = MusicCategory::auto_detect;
};

// The refusal text for a file of `duration_secs`, or none when it may be analysed.
std::optional<std::string> analysis_length_refusal(double duration_secs);

// Blocking: runs the whole analysis on the caller's thread and answers the result or the
// first error met (the probe's, FFmpeg's, the beat model's texts, "audio analysis
// cancelled", "Invalid beat spectrogram" or the length refusal). No child outlives the call.
std::expected<AudioAnalysisResult, std::string> analyze_audio_file(const AudioAnalysisJob& job);

}  // namespace quorvane::audio::analysis
