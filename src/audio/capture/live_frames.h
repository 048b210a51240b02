#pragma once
// Live analysis frames: the small record the front end animates from, built from the
// capture thread's analyzer whenever the analysis has moved on, kept as the session's
// latest frame and sent, throttled, as the payload of the live-audio frame event.
//
// "tMs" counts milliseconds from one origin for the whole process, fixed the first time
// any frame is built, so frames of successive sessions compare.

#include <optional>
#include <string>

#include "audio/analysis/live_analyzer.h"
#include "audio/capture/live_capture_shared.h"
#include "records/event_payloads.h"

namespace quorvane::audio::capture {

// Milliseconds since the process-wide frame clock origin (fixed by the first call).
double live_frame_clock_ms();

// None while no hop has been analysed; otherwise the frame of the analyzer's newest hop:
// levels, bands and edges copied, onsets and (with the tempo grid on) beats newest first,
// the tempo, the end of the newest frame on the session's sample clock, and "tMs" now.
std::optional<records::LiveAudioFrame> build_live_audio_frame(
    const analysis::LiveAudioAnalyzer& analyzer);

// Replaces the shared latest frame under its lock (a poisoned lock keeps nothing).
void publish_live_audio_frame(LiveCaptureShared& shared, records::LiveAudioFrame frame);

// Builds and publishes; answers whether a frame was published.
bool build_and_publish_live_audio_frame(LiveCaptureShared& shared,
                                        const analysis::LiveAudioAnalyzer& analyzer);

// {"frame": the frame or null, "error": the text or null}.
std::string write_live_audio_update(const LiveAudioUpdate& update);

}  // namespace quorvane::audio::capture
