#pragma once
// The live capture thread: opens a session's inputs, then every 10 ms mixes what the
// device callbacks pushed into their rings and the session's audio file inputs into one
// mono signal on a wall-clock sample clock (44,100 samples a second of wall time, at most
// 100 ms an iteration), feeds the listening output and the take, analyses the signal hop by
// hop, publishes the newest frame and hands updates to the front end at most every 16 ms.
// `run_live_audio_capture` is declared with its configuration in live_capture_shared.h.

#include <chrono>
#include <cstdint>

#include "audio/capture/live_capture_shared.h"

namespace quorvane::audio::capture {

inline constexpr std::chrono::milliseconds kCaptureLoopSleep{10};
inline constexpr std::chrono::milliseconds kCaptureSettleSleep{20};
inline constexpr std::chrono::nanoseconds kUpdateThrottle{16'000'000};
// The most samples one iteration mixes: 100 ms.
inline constexpr uint32_t kMaxIterationSamples = 4410;

inline constexpr std::string_view kCaptureLogTarget = "quorvane_lib::audio::capture";

// The wall-clock sample clock: the samples due for `elapsed_secs` of wall time plus the
// carried fraction, clamped to 0 .. 4410; the fraction of a sample is carried, time beyond
// 4410 samples is dropped.
uint32_t advance_sample_clock(double& sample_carry, double elapsed_secs);

}  // namespace quorvane::audio::capture
