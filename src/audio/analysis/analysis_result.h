// The complete offline analysis of one audio file: frame layout, per-frame level, band and
// flux series, onsets, drum hits, beats, tempo with its diagnostics and the music category,
// and its JSON answer.
//
// The answer is one object with every member below in declaration order, always present
// ("tempo" and "genre" as null when absent), with no white space. f32 members are written in
// the shortest form that reads back to the same 32-bit value, f64 members in the shortest
// form for 64 bits; a NaN or an infinity, alone or inside a list, is written as null in its
// place. Times are seconds from the start of the decoded audio. The record is never read
// back from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/shared/enumerations.h"
#include "json/record.h"

namespace quorvane::audio::analysis {

namespace qj = quorvane::json;
using effects::MusicCategory;

// One event: an onset, a drum hit.
struct TimedStrength {
  double time = 0;     // seconds
  float strength = 0;  // 0 to 1
};

// Onsets classified as drum hits; each list in ascending time.
struct DrumHits {
  std::vector<TimedStrength> kick;
  std::vector<TimedStrength> snare;
  std::vector<TimedStrength> hihat;
};

struct Beat {
  double time = 0;
  float strength = 0;  // the beat model's activation at the beat
  uint32_t index = 0;  // ordinal number from the beat decoding, counting from 0
};

struct TempoEstimate {
  double bpm = 0;
  float confidence = 0;
  double intervalSecs = 0;  // seconds between beats
  double phaseSecs = 0;     // offset of the beat grid
};

struct BeatGridCandidate {
  double bpm = 0;
  float confidence = 0;
  float support = 0;
  float coverage = 0;
  uint32_t windows = 0;  // analysis windows behind the candidate
};

struct BeatGridDiagnostics {
  std::vector<BeatGridCandidate> candidates;
  uint32_t windowCount = 0;
};

struct AudioAnalysisResult {
  uint32_t sampleRate = 44100;
  uint32_t windowSize = 2048;
  uint32_t hopSize = 512;
  double rateHz = 86.1328125;  // sampleRate / hopSize
  double durationSecs = 0;     // decoded samples / sampleRate
  uint32_t frameCount = 0;     // the length of every per-frame series
  std::vector<float> rms;
  std::vector<std::vector<float>> bands = std::vector<std::vector<float>>(8);  // 8 series
  std::vector<float> bandEdgesHz;                                              // 9 edges, ascending
  std::vector<std::vector<float>> detailedBands = std::vector<std::vector<float>>(32);  // 32 series
  std::vector<float> detailedBandEdgesHz;                                               // 33 edges
  std::vector<TimedStrength> onsets;
  DrumHits drumHits;
  std::vector<Beat> beats;
  std::optional<TempoEstimate> tempo;
  BeatGridDiagnostics beatGridDiagnostics;
  MusicCategory requestedMusicCategory = MusicCategory::auto_detect;
  MusicCategory musicCategory = MusicCategory::other;
  std::optional<std::string> genre;  // the file's genre tag
  std::vector<float> spectralFlux;   // normalised to its maximum
  std::vector<float> peaks;          // lowest, then highest sample of each frame's first hop
  float rmsMax = 0;
  std::vector<float> bandMaxes = std::vector<float>(8);
  std::vector<float> detailedBandMaxes = std::vector<float>(32);
  float spectralFluxMax = 0;
};

inline const auto& describe(qj::tag<TimedStrength>) {
  static const auto desc = qj::record<TimedStrength>("TimedStrength")
                               .field("time", &TimedStrength::time)
                               .field("strength", &TimedStrength::strength);
  return desc;
}
inline const auto& describe(qj::tag<DrumHits>) {
  static const auto desc = qj::record<DrumHits>("DrumHits")
                               .field("kick", &DrumHits::kick)
                               .field("snare", &DrumHits::snare)
                               .field("hihat", &DrumHits::hihat);
  return desc;
}
inline const auto& describe(qj::tag<Beat>) {
  static const auto desc = qj::record<Beat>("Beat")
                               .field("time", &Beat::time)
                               .field("strength", &Beat::strength)
                               .field("index", &Beat::index);
  return desc;
}
inline const auto& describe(qj::tag<TempoEstimate>) {
  static const auto desc = qj::record<TempoEstimate>("TempoEstimate")
                               .field("bpm", &TempoEstimate::bpm)
                               .field("confidence", &TempoEstimate::confidence)
                               .field("intervalSecs", &TempoEstimate::intervalSecs)
                               .field("phaseSecs", &TempoEstimate::phaseSecs);
  return desc;
}
inline const auto& describe(qj::tag<BeatGridCandidate>) {
  static const auto desc = qj::record<BeatGridCandidate>("BeatGridCandidate")
                               .field("bpm", &BeatGridCandidate::bpm)
                               .field("confidence", &BeatGridCandidate::confidence)
                               .field("support", &BeatGridCandidate::support)
                               .field("coverage", &BeatGridCandidate::coverage)
                               .field("windows", &BeatGridCandidate::windows);
  return desc;
}
inline const auto& describe(qj::tag<BeatGridDiagnostics>) {
  static const auto desc = qj::record<BeatGridDiagnostics>("BeatGridDiagnostics")
                               .field("candidates", &BeatGridDiagnostics::candidates)
                               .field("windowCount", &BeatGridDiagnostics::windowCount);
  return desc;
}
inline const auto& describe(qj::tag<AudioAnalysisResult>) {
  using R = AudioAnalysisResult;
  static const auto desc = qj::record<R>("AudioAnalysisResult")
                               .field("sampleRate", &R::sampleRate)
                               .field("windowSize", &R::windowSize)
                               .field("hopSize", &R::hopSize)
                               .field("rateHz", &R::rateHz)
                               .field("durationSecs", &R::durationSecs)
                               .field("frameCount", &R::frameCount)
                               .field("rms", &R::rms)
                               .field("bands", &R::bands)
                               .field("bandEdgesHz", &R::bandEdgesHz)
                               .field("detailedBands", &R::detailedBands)
                               .field("detailedBandEdgesHz", &R::detailedBandEdgesHz)
                               .field("onsets", &R::onsets)
                               .field("drumHits", &R::drumHits)
                               .field("beats", &R::beats)
                               .field("tempo", &R::tempo)
                               .field("beatGridDiagnostics", &R::beatGridDiagnostics)
                               .field("requestedMusicCategory", &R::requestedMusicCategory)
                               .field("musicCategory", &R::musicCategory)
                               .field("genre", &R::genre)
                               .field("spectralFlux", &R::spectralFlux)
                               .field("peaks", &R::peaks)
                               .field("rmsMax", &R::rmsMax)
                               .field("bandMaxes", &R::bandMaxes)
                               .field("detailedBandMaxes", &R::detailedBandMaxes)
                               .field("spectralFluxMax", &R::spectralFluxMax);
  return desc;
}

// The JSON answer of a result.
std::string audio_analysis_result_json(const AudioAnalysisResult& result);

}  // namespace quorvane::audio::analysis
