#pragma once
// The records a live-audio session shares with its capture thread: the shared block
// `LiveCaptureShared` (flags, slots, device details, listening state, the take in
// progress and the performance counters with their guards), the commands the session
// sends on its command channel, the capture thread's configuration and the updates it
// hands to the front end.
//
// Locks: every slot has its own lock, taken alone and only for a copy or a short update.
// Counters: every writer follows one rule (`begin_perf_stretch`, then
// `guarded_counter_update`), so that a reconfiguration (`quiesce_live_performance`) can zero
// them while streams run, and no update begun before it lands in the fresh counters.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/capture/capture_source.h"
#include "audio/capture/resampler.h"
#include "audio/capture/sample_ring.h"
#include "audio/live_beat_model/live_beat_model.h"
#include "base/poisonable.h"
#include "project/live_audio.h"
#include "records/event_payloads.h"

namespace quorvane::audio::capture {

using project::FileInput;
using project::InputLevel;
using project::LiveBeatControls;

inline constexpr std::string_view kSystemAudioLabel = "System audio";
inline constexpr std::string_view kLatestFrameLockName = "live-audio latest lock";
inline constexpr std::string_view kSessionErrorLockName = "live-audio error lock";

// ---------------------------------------------------------------------------------------
// Performance counters, in the order of the status keys. Kinds: a count adds; a total adds
// a duration in nanoseconds, saturating; a maximum is raised to the larger duration.
#define QV_LIVE_PERFORMANCE_COUNTERS(X) \
  X(tempoGridEnablements, count)        \
  X(monitorPlaybackEnablements, count)  \
  X(takeRecordingStarts, count)         \
  X(inputCallbacks, count)              \
  X(inputSamples, count)                \
  X(inputMonoSamples, count)            \
  X(inputCallbackTotalMicros, total)    \
  X(inputCallbackMaxMicros, maximum)    \
  X(ringPushedSamples, count)           \
  X(ringPushDrops, count)               \
  X(drainIterations, count)             \
  X(drainIterationsWithSamples, count)  \
  X(drainedSamples, count)              \
  X(analysisInputSamples, count)        \
  X(analyzerProducedHops, count)        \
  X(frameEmits, count)                  \
  X(throttleSuppressions, count)        \
  X(drainAnalysisTotalMicros, total)    \
  X(drainAnalysisMaxMicros, maximum)    \
  X(emitCallbackTotalMicros, total)     \
  X(emitCallbackMaxMicros, maximum)

enum class LiveCounter : uint8_t {
#define QV_LIVE_COUNTER_ENUM(name, kind) name,
  QV_LIVE_PERFORMANCE_COUNTERS(QV_LIVE_COUNTER_ENUM)
#undef QV_LIVE_COUNTER_ENUM
};

enum class LiveCounterKind : uint8_t { count, total, maximum };

struct LiveCounterInfo {
  std::string_view key;  // the status key
  LiveCounterKind kind;  // totals and maxima hold nanoseconds
};

inline constexpr std::array kLiveCounters = {
#define QV_LIVE_COUNTER_INFO(name, kind) LiveCounterInfo{#name, LiveCounterKind::kind},
    QV_LIVE_PERFORMANCE_COUNTERS(QV_LIVE_COUNTER_INFO)
#undef QV_LIVE_COUNTER_INFO
};
inline constexpr size_t kLiveCounterCount = kLiveCounters.size();  // 21

struct LivePerformanceCounters {
  std::array<std::atomic<uint64_t>, kLiveCounterCount> values{};

  uint64_t load(LiveCounter counter) const {
    return values[static_cast<size_t>(counter)].load(std::memory_order_relaxed);
  }
  void add(LiveCounter counter, uint64_t amount);
  // Adds nanoseconds to a total, saturating at the largest value.
  void add_nanos(LiveCounter total, uint64_t nanos);
  // Raises a maximum to `nanos` when that is larger.
  void raise_max(LiveCounter maximum, uint64_t nanos);
  // A duration into a total and its maximum.
  void add_duration(LiveCounter total, LiveCounter maximum, uint64_t nanos) {
    add_nanos(total, nanos);
    raise_max(maximum, nanos);
  }
  void zero();
};

// ---------------------------------------------------------------------------------------
// The shared block.

// The input opened last: its sample format name, rate and channel count.
struct LiveDeviceInfo {
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> channels;
  std::optional<std::string> sample_format;
};

// The take being recorded: mono 44,100 Hz samples appended by the capture thread.
struct LiveTakeRecorder {
  std::filesystem::path path;
  std::string filename;  // "recorded-take-<ms since the epoch>.wav"
  std::vector<float> samples;
  double start_timeline_sec = 0.0;
  uint32_t sample_rate = kCaptureSampleRate;
};

struct LiveCaptureShared {
  // Asks the capture thread to end; it reads the flag at the head of every iteration.
  std::atomic<bool> stop_requested{false};
  // Held while a command or a session release raises `stop_requested`.
  std::mutex stop_lock;
  // The capture has failed (input stream, file input or beat model).
  base::Poisonable<bool> capture_ended;
  // The newest error not yet delivered ("live-audio error lock").
  base::Poisonable<std::optional<std::string>> session_error;
  // The newest published frame ("live-audio latest lock").
  base::Poisonable<std::optional<records::LiveAudioFrame>> latest_frame;
  std::atomic<bool> tempo_grid_enabled{false};

  // The inputs' device ids joined with " + ", and when the session started.
  std::string device_label;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();

  base::Poisonable<LiveDeviceInfo> device_info;
  // Buffer under- and overruns the input streams reported.
  std::atomic<uint64_t> discontinuities{0};

  // Listening: on or off; the output's rate (0 without an output); the samples waiting to
  // be played at that rate; the converter from 44,100 Hz to it.
  std::atomic<bool> monitor_active{false};
  std::atomic<uint32_t> monitor_sample_rate{0};
  base::Poisonable<std::deque<float>> monitor_queue;
  base::Poisonable<std::optional<LinearResampler>> monitor_resampler;

  // The take in progress.
  base::Poisonable<std::optional<LiveTakeRecorder>> take;

  // Performance counting: on or off, its generation, the updates in progress.
  std::atomic<bool> performance_enabled{false};
  std::atomic<uint64_t> perf_epoch{0};
  std::atomic<uint64_t> perf_writers{0};
  LivePerformanceCounters counters;
};

// Raises the stop request under `stop_lock`.
void request_capture_stop(LiveCaptureShared& shared);

// Records a failure of the running capture: `capture_ended` set and `session_error`
// replaced by `text` (each under its own lock, one after the other).
void report_capture_failure(LiveCaptureShared& shared, std::string text);

// ---------------------------------------------------------------------------------------
// The counter update rule.

// The start of a measured section: the generation read while counting is on.
struct PerfStretch {
  uint64_t epoch = 0;
  std::chrono::steady_clock::time_point start;
  uint64_t elapsed_nanos() const;
};

// A stretch when counting is on, none otherwise.
std::optional<PerfStretch> begin_perf_stretch(const LiveCaptureShared& shared);

// Runs `update` on the counters when counting is on and its generation is still `epoch`,
// bracketed by `perf_writers`; answers whether it ran.
template <typename Update>
bool guarded_counter_update(LiveCaptureShared& shared, uint64_t epoch, Update&& update) {
  auto current = [&] {
    return shared.performance_enabled.load() && shared.perf_epoch.load() == epoch;
  };
  if (!current()) return false;
  shared.perf_writers.fetch_add(1);
  const bool ran = current();
  if (ran) update(shared.counters);
  shared.perf_writers.fetch_sub(1);
  return ran;
}

// One count of a section without a duration (the commands' switches and starts).
void count_guarded(LiveCaptureShared& shared, LiveCounter counter, uint64_t amount = 1);

// The first half of a reconfiguration: counting off, a new generation, and every update in
// progress finished. The caller zeroes the counters and takes its snapshot, and sets
// `performance_enabled` again when enabling.
void quiesce_live_performance(LiveCaptureShared& shared);

// ---------------------------------------------------------------------------------------
// Commands, the report and the configuration.

using CaptureReport = std::expected<void, std::string>;

struct SetInputLevels {
  std::vector<InputLevel> levels;
};
struct SetFileTransport {
  bool playing = false;
  double time_secs = 0.0;
};
struct SetBeatControls {
  LiveBeatControls controls;
};
struct SetMonitorPlayback {
  bool enabled = false;
  std::promise<CaptureReport> reply;  // answered once
};

// Tags 0 to 3, in this order.
using LiveCaptureCommand =
    std::variant<SetInputLevels, SetFileTransport, SetBeatControls, SetMonitorPlayback>;

// The command channel: an unbounded first-in first-out queue. A send fails once the
// receiver is gone; a receive finds nothing once it is empty (also after the sender went).
class LiveCaptureCommandChannel;
class LiveCaptureCommandSender;
class LiveCaptureCommandReceiver;
std::pair<LiveCaptureCommandSender, LiveCaptureCommandReceiver> make_live_capture_channel();

class LiveCaptureCommandSender {
public:
  LiveCaptureCommandSender() = default;
  // False when the capture thread has dropped its receiving end (or there is no channel).
  bool send(LiveCaptureCommand command) const;

private:
  friend std::pair<LiveCaptureCommandSender, LiveCaptureCommandReceiver>
  make_live_capture_channel();
  std::shared_ptr<LiveCaptureCommandChannel> channel_;
};
class LiveCaptureCommandReceiver {
public:
  LiveCaptureCommandReceiver() = default;
  LiveCaptureCommandReceiver(LiveCaptureCommandReceiver&&) noexcept = default;
  LiveCaptureCommandReceiver& operator=(LiveCaptureCommandReceiver&& other) noexcept;
  LiveCaptureCommandReceiver(const LiveCaptureCommandReceiver&) = delete;
  LiveCaptureCommandReceiver& operator=(const LiveCaptureCommandReceiver&) = delete;
  ~LiveCaptureCommandReceiver();
  // The oldest waiting command, without blocking.
  std::optional<LiveCaptureCommand> try_receive();

private:
  friend std::pair<LiveCaptureCommandSender, LiveCaptureCommandReceiver>
  make_live_capture_channel();
  void close();
  std::shared_ptr<LiveCaptureCommandChannel> channel_;
};

// One live input of a session.
struct LiveInputSpec {
  std::string device_label;  // a device's label, or exactly "System audio"
  std::string id;
  float gain = 1.0f;
  bool muted = false;
};

// What the capture thread hands to the front end: {"frame": ..., "error": ...}.
using LiveAudioUpdate = records::LiveAudioFrameResponse;

// How the capture thread reaches devices, time and the beat model; every empty member
// takes the real one.
struct LiveCaptureHooks {
  using OpenInput = std::function<std::expected<std::unique_ptr<CaptureSource>, std::string>(
      const LiveInputSpec& live_input, const std::shared_ptr<LiveCaptureShared>& shared)>;
  using MakeMonitor = std::function<std::unique_ptr<MonitorOutput>(
      const std::shared_ptr<LiveCaptureShared>& shared, bool system_audio_active)>;
  using SpawnBeatWorker =
      std::function<std::expected<std::unique_ptr<live_beat_model::LiveBeatWorker>, std::string>(
          const std::filesystem::path& model_path)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  using Sleep = std::function<void(std::chrono::nanoseconds)>;

  OpenInput open_input;  // both devices and "System audio"
  MakeMonitor make_monitor;
  SpawnBeatWorker spawn_beat_worker;
  Now now;      // the sample clock and the throttle
  Sleep sleep;  // the loop's pauses
};

struct LiveCaptureConfig {
  // Exactly one report; a thread that ends before reporting (stopped while opening) drops
  // the promise unset, so its future then holds std::future_errc::broken_promise.
  std::promise<CaptureReport> ready;
  LiveCaptureCommandReceiver commands;
  std::vector<LiveInputSpec> inputs;
  std::vector<FileInput> files;
  std::filesystem::path beat_model_path;
  LiveBeatControls controls;
  std::shared_ptr<LiveCaptureShared> shared;
  std::function<void(const LiveAudioUpdate&)> frame_sink;
  LiveCaptureHooks hooks;
};

// The body of the thread "live-audio-capture": runs until `stop_requested` is seen or
// start-up fails.
void run_live_audio_capture(LiveCaptureConfig config);

}  // namespace quorvane::audio::capture
