/*
 * Turns the shared block of a running capture into a plain status value and that value into JSON
 * text. The snapshot builds the value, the completion step takes it and returns it with the
 * switches filled in, and the serializer needs only the finished value, no lock. None of these
 * functions sets the session token, so it is written as null unless the caller fills it in.
 */
#include "state/live_audio/live_audio_status.h"

#include <chrono>

#include "json/output.h"

namespace quorvane::state::live_audio {

namespace capture = audio::capture;

namespace {

template <class T, class Write>
void optional_member(json::TextOutput& out, std::string_view key, const std::optional<T>& value,
                     Write write) {
  // The key goes out before the value is tested, so an absent value still leaves its member in the
  // object, as null.
  out.key(key);
  if (value)
    write(*value);
  else
    out.null();
}

}  // namespace

LiveAudioStatus snapshot_live_audio_status(capture::LiveCaptureShared& shared) {
  LiveAudioStatus status;
  // The guard lives only for this block, so the remaining reads run without the device lock.
  if (auto info = shared.device_info.lock()) {
    status.deviceSampleRate = (*info)->sample_rate;
    status.deviceChannels = (*info)->channels;
    status.deviceSampleFormat = (*info)->sample_format;
  }
  status.active = true;
  status.performanceEnabled = shared.performance_enabled.load();
  const auto elapsed = std::chrono::steady_clock::now() - shared.started_at;
  // A start time later than now counts as 0.0; otherwise fractions are kept, so 1,500,000 ns give
  // 1.5.
  status.elapsedMillis =
      elapsed.count() < 0 ? 0.0 : std::chrono::duration<double, std::milli>(elapsed).count();
  status.deviceId = shared.device_label;
  for (size_t i = 0; i < capture::kLiveCounterCount; ++i) {
    // Relaxed loads order nothing between counters, so a total and its matching count may stem
    // from slightly different moments.
    status.counters[i] = shared.counters.values[i].load(std::memory_order_relaxed);
  }
  return status;
}

LiveAudioStatus complete_live_audio_status(capture::LiveCaptureShared& shared,
                                           LiveAudioStatus status) {
  status.tempoGridEnabled = shared.tempo_grid_enabled.load();
  status.monitorPlaybackEnabled = shared.monitor_active.load();
  // A failed lock leaves the flag as it came in, which is false after a snapshot.
  if (auto take = shared.take.lock()) status.takeRecordingActive = (*take)->has_value();
  return status;
}

std::string serialize_live_audio_status(const LiveAudioStatus& s) {
  std::string text;
  json::TextOutput out(text);
  out.begin_object();
  out.key("active");
  out.boolean(s.active);
  out.key("performanceEnabled");
  out.boolean(s.performanceEnabled);
  optional_member(out, "sessionToken", s.sessionToken, [&](const auto& v) { out.string(v); });
  out.key("elapsedMillis");
  out.f64(s.elapsedMillis);
  optional_member(out, "deviceId", s.deviceId, [&](const auto& v) { out.string(v); });
  optional_member(out, "deviceSampleRate", s.deviceSampleRate, [&](auto v) { out.u64(v); });
  optional_member(out, "deviceChannels", s.deviceChannels, [&](auto v) { out.u64(v); });
  optional_member(out, "deviceSampleFormat", s.deviceSampleFormat,
                  [&](const auto& v) { out.string(v); });
  out.key("tempoGridEnabled");
  out.boolean(s.tempoGridEnabled);
  out.key("monitorPlaybackEnabled");
  out.boolean(s.monitorPlaybackEnabled);
  out.key("takeRecordingActive");
  out.boolean(s.takeRecordingActive);
  for (size_t i = 0; i < capture::kLiveCounterCount; ++i) {
    out.key(capture::kLiveCounters[i].key);
    // The key, the kind and the value share one index, so the table and the array must keep the
    // same order.
    if (capture::kLiveCounters[i].kind == capture::LiveCounterKind::count)
      out.u64(s.counters[i]);
    else
      out.f64(static_cast<double>(s.counters[i]) / 1000.0);
  }
  out.end_object();
  return text;
}

}  // namespace quorvane::state::live_audio
