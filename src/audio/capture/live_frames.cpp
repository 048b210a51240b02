/*
 * Turns the capture thread's analyzer state into a frame record and stores it as the shared latest
 * frame. Building reads the analyzer and touches no shared state; publishing then holds the
 * frame's lock for one move assignment, so a reader does not wait while onsets and beats are
 * copied and aged. The analyzer is read without a lock, so these calls belong on the thread that
 * feeds it.
 */
#include "audio/capture/live_frames.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quorvane::audio::capture {

double live_frame_clock_ms() {
  // The local static is initialised on the first call, once even when threads race, and before the
  // second clock read, so the result cannot be negative.
  static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - origin;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

std::optional<records::LiveAudioFrame> build_live_audio_frame(
    const analysis::LiveAudioAnalyzer& analyzer) {
  // Keeps the subtraction below from wrapping: with 0 hops, `hops_analysed - 1` would be the
  // largest uint64_t.
  if (analyzer.hops_analysed == 0) return std::nullopt;
  const live_tempo::LiveTempoState& tempo = analyzer.tempo;
  records::LiveAudioFrame frame;
  frame.rms = analyzer.level;
  frame.bands = analyzer.bands;
  frame.detailedBands = analyzer.detailed_bands;
  frame.detailedBandEdgesHz = analyzer.detailed_band_edges_hz;
  frame.peak = analyzer.peak;
  frame.analysisTimeSecs = records::live_analysis_time_secs(tempo.hop_count);
  const float now_secs = static_cast<float>(frame.analysisTimeSecs);

  const uint64_t newest_hop = analyzer.hops_analysed - 1;
  const auto onsets = analyzer.recent_onsets.view();
  frame.recentOnsets.reserve(onsets.size());
  for (auto it = onsets.rbegin(); it != onsets.rend(); ++it) {
    // With 101 hops analysed the newest is 100, so an onset at hop 97 is 3 hops back; an index
    // past the newest counts as 0 instead of wrapping.
    const uint64_t hops_back = newest_hop > it->index ? newest_hop - it->index : 0;
    frame.recentOnsets.push_back(records::LiveOnset{
        .index = it->index,
        .ageSecs = static_cast<float>(hops_back) * analysis::live_hop_secs +
                   analysis::onset_age_offset_secs,
        .strength = it->strength,
        .detailedBands = it->detailed_bands,
        .kickStrength = it->kick_strength,
        .snareStrength = it->snare_strength,
        .hihatStrength = it->hihat_strength,
    });
  }

  if (tempo.enabled) {
    const auto beats = tempo.scheduled_beats.view();
    frame.recentBeats.reserve(beats.size());
    for (auto it = beats.rbegin(); it != beats.rend(); ++it) {
      // A beat scheduled ahead of the analysis time gets age 0: now 10.00 s and beat 10.02 s would
      // otherwise give -0.02.
      frame.recentBeats.push_back(records::LiveBeat{
          .index = it->index,
          .ageSecs = std::max(0.0f, now_secs - it->time_secs),
          .strength = it->strength,
      });
    }
  }

  if (const auto info = live_tempo::live_tempo_info(tempo)) {
    frame.tempo = records::LiveTempo{
        .bpm = info->bpm,
        .confidence = info->confidence,
        .intervalSecs = info->intervalSecs,
        .phaseSecs = info->phaseSecs,
        .locked = info->locked,
    };
  }
  frame.tMs = live_frame_clock_ms();
  return frame;
}

void publish_live_audio_frame(LiveCaptureShared& shared, records::LiveAudioFrame frame) {
  if (auto latest = shared.latest_frame.lock(kLatestFrameLockName)) **latest = std::move(frame);
}

bool build_and_publish_live_audio_frame(LiveCaptureShared& shared,
                                        const analysis::LiveAudioAnalyzer& analyzer) {
  auto frame = build_live_audio_frame(analyzer);
  if (!frame) return false;
  publish_live_audio_frame(shared, std::move(*frame));
  return true;
}

std::string write_live_audio_update(const LiveAudioUpdate& update) {
  return records::write_live_audio_frame_response(update);
}

}  // namespace quorvane::audio::capture
