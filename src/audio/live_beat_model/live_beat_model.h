#pragma once
// The live beat model worker: while live audio runs with the tempo grid on in "auto" mode,
// the newest 12 seconds of the mixed input are re-analysed about once a second by the live
// beat model on a thread of its own, "live-beat-context", so that inference never delays the
// capture loop. The beats it finds go to the live tempo tracker.
//
// The capture thread owns the worker. It feeds every block of mixed samples (mono, 44,100 Hz)
// into the window, which starts a job when one is due and none is in flight, and on every
// pass takes the newest finished result. A job is the window copied oldest first; the worker
// turns it into beats: beat spectrogram at 44,100 Hz, the live model on the frames with 6
// zero frames before and after, decoding, and a shift of the beat times onto the capture
// clock (seconds of mixed audio since the capture started). Silent input, fewer than 10
// frames or a spectrum that hardly changes give an empty beat list without running the model.
//
// Threads: the window, the counters and the sending end belong to the capture thread; the
// session, the spectrogram and the job to the worker thread. They share the job channel
// (capacity 1), the result slot (locked only to swap a value in or out), `busy` (set by an
// atomic swap on submission, cleared after the result is published) and `stop`.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/analysis/analysis_result.h"
#include "effects/shared/enumerations.h"

namespace quorvane::audio::live_beat_model {

inline constexpr std::uint32_t kLiveBeatSampleRate = 44100;
inline constexpr std::size_t kLiveBeatWindowSamples = 529200;  // 12 s
inline constexpr std::uint64_t kFirstLiveBeatJobAt = 132300;   // 3 s fed before the first job
inline constexpr std::uint64_t kLiveBeatJobSpacing = 44100;    // at least 1 s between starts
inline constexpr std::size_t kFewestLiveBeatValues = 1280;     // 10 frames of 128 values
inline constexpr float kLiveBeatSilencePeak = 0.000001f;
inline constexpr float kFrameChangeThreshold = 0.02f;  // mean absolute difference of two frames
inline constexpr std::size_t kChangingFramePairsNeeded = 3;
inline constexpr std::int64_t kLiveBeatBorderFrames = 6;
inline constexpr double kLiveBeatTailSecs = 0.2;
inline constexpr const char* kLiveBeatThreadName = "live-beat-context";

inline constexpr std::string_view kLiveBeatInferenceFailedPrefix = "Live beat inference failed: ";
inline constexpr std::string_view kInvalidLiveBeatPredictions = "Invalid live beat predictions";

struct LiveBeatJob {
  std::vector<float> samples;  // the window, oldest first
  double end_secs = 0.0;       // just after the last sample, on the capture clock
  effects::MusicCategory category = effects::MusicCategory::auto_detect;
};

struct LiveBeats {
  std::vector<analysis::Beat> beats;  // times on the capture clock
  double end_secs = 0.0;              // the job's end
};

// Beats, or the error text that ends the live-audio session.
using LiveBeatOutcome = std::expected<LiveBeats, std::string>;

struct LiveBeatResult {
  effects::MusicCategory category = effects::MusicCategory::auto_detect;
  LiveBeatOutcome outcome;
};

// What the model gave for one input: the "beat" values as 32-bit floats and their shape.
struct LiveBeatPredictions {
  std::vector<float> values;
  std::vector<std::int64_t> shape;
};

// Runs the model on [1, frames, 128] values (`input`, frame-major) on the worker thread.
// Errors are passed on unchanged as the job's outcome.
using LiveBeatModelRun = std::function<std::expected<LiveBeatPredictions, std::string>(
    std::span<const float> input, std::int64_t frames)>;

// The live model at `model_path`: loaded with `expected_digest` and 1 intra-op thread on the
// first run and kept from then on; while loading fails, every run tries again and gives the
// loading error. A failed run gives "Live beat inference failed: " + ONNX Runtime's text.
LiveBeatModelRun live_beat_model_run(std::filesystem::path model_path, std::string expected_digest);

class LiveBeatWorker {
public:
  LiveBeatWorker(const LiveBeatWorker&) = delete;
  LiveBeatWorker& operator=(const LiveBeatWorker&) = delete;
  ~LiveBeatWorker();  // shuts the worker down

  // Called with every block of mixed samples. `enabled`: the tempo grid is on and the tempo
  // mode is "auto"; `category`: the beat controls' category. The window is fed either way.
  void push_and_maybe_submit(std::span<const float> block, bool enabled,
                             effects::MusicCategory category);

  // The newest result's outcome, taken out of the slot; nothing when there is none, or when
  // it was made for another category or `enabled` is false (such a result is dropped).
  std::optional<LiveBeatOutcome> take_result(bool enabled, effects::MusicCategory category);

  // Ends the worker: a job in flight is finished and published first. The window is
  // released; later blocks are ignored.
  void shutdown();

  std::uint64_t total_mixed() const { return total_mixed_; }
  std::uint64_t next_beat_job_at() const { return next_beat_job_at_; }
  std::size_t window_length() const { return window_length_; }
  bool busy() const;  // a job is in flight

  struct Shared;  // what the capture thread and the worker thread share

private:
  LiveBeatWorker(std::shared_ptr<Shared> shared, std::thread thread);
  friend std::expected<std::unique_ptr<LiveBeatWorker>, std::string> spawn_live_beat_worker(
      LiveBeatModelRun run);

  void append_to_window(std::span<const float> block);
  std::vector<float> window_oldest_first() const;

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  bool sender_open_ = true;
  // A ring of the newest samples: `window_length_` of them, the oldest at `window_start_`.
  std::vector<float> window_;
  std::size_t window_start_ = 0;
  std::size_t window_length_ = 0;
  std::uint64_t total_mixed_ = 0;
  std::uint64_t next_beat_job_at_ = kFirstLiveBeatJobAt;
};

// Starts the thread "live-beat-context" with the live model file (checked against the
// compiled-in digest of the live model); the system's text when the thread cannot start.
std::expected<std::unique_ptr<LiveBeatWorker>, std::string> spawn_live_beat_worker(
    const std::filesystem::path& model_path);
// The same with another model run.
std::expected<std::unique_ptr<LiveBeatWorker>, std::string> spawn_live_beat_worker(
    LiveBeatModelRun run);

// One job's outcome (the worker thread's work, without the hand-off).
LiveBeatOutcome run_live_beat_job(const LiveBeatJob& job, const LiveBeatModelRun& run);

}  // namespace quorvane::audio::live_beat_model
