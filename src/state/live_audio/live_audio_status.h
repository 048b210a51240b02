#pragma once
// The live-audio status that the performance commands answer: whether a session runs,
// which inputs it captures and in what format, its switches, and the 21 performance
// counters of its shared block. Without a session every flag is false, every optional
// member null and every counter 0. Time counters are held in nanoseconds and written in
// microseconds (1,500,000 ns read 1500.0).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/capture/live_capture_shared.h"

namespace quorvane::state::live_audio {

struct LiveAudioStatus {
  bool active = false;
  bool performanceEnabled = false;
  std::optional<std::string> sessionToken;
  double elapsedMillis = 0;
  std::optional<std::string> deviceId;
  std::optional<uint32_t> deviceSampleRate;
  std::optional<uint16_t> deviceChannels;
  std::optional<std::string> deviceSampleFormat;
  bool tempoGridEnabled = false;
  bool monitorPlaybackEnabled = false;
  bool takeRecordingActive = false;
  // Raw values in `audio::capture::kLiveCounters` order: counts, and nanoseconds for the
  // totals and maxima.
  std::array<uint64_t, audio::capture::kLiveCounterCount> counters{};
};

// A running session's status without its switches and token: device details (null when
// their lock is poisoned), the label, the elapsed time, the counting flag and the counters,
// each read on its own.
LiveAudioStatus snapshot_live_audio_status(audio::capture::LiveCaptureShared& shared);

// Fills the three switches: the tempo grid, listening, and whether a take is present (false
// when the take lock is poisoned).
LiveAudioStatus complete_live_audio_status(audio::capture::LiveCaptureShared& shared,
                                           LiveAudioStatus status);

// The compact JSON object with all 32 keys in order.
std::string serialize_live_audio_status(const LiveAudioStatus& status);

}  // namespace quorvane::state::live_audio
