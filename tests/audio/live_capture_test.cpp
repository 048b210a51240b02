// The live capture thread, run on inputs that the test feeds through sample rings and on
// real prepared WAV files, with the real analyzer, tempo tracker and live beat model, on a
// clock the test steps: every loop pause waits until the test lets one iteration run, and
// advances the clock by the pause (or by what the test says), so runs are exact and faster
// than real time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture/live_capture.h"
#include "audio/capture/live_frames.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quorvane::audio::capture {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvane::testing::TempDir;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Handed to the spawn hook, which loads it unless a test brings its own model run.
const fs::path kLiveModel =
    fs::path(QV_BINARY_DIR) / "src/app/models/beat-this/beat-this-small1.onnx";

// A clock whose loop pauses run one at a time, when the test grants them.
class SteppedClock {
public:
  // Time moves only in sleep(), so all reads between two pauses give the same value and the tests
  // can compare times exactly.
  Clock::time_point now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep(nanoseconds d) {
    std::unique_lock lock(mutex_);
    // Only a pause of exactly the loop's length waits for a grant. A sleep of another length just
    // moves the clock on and returns, as does every pause after release().
    if (d == kCaptureLoopSleep && !released_) {
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return granted_ > 0 || released_; });
      // Cleared before the loop goes on, so run() cannot take the pause that is just ending for
      // the next one.
      waiting_ = false;
      // release() can end the wait with no grant left, and the count must not fall below 0.
      if (granted_ > 0) --granted_;
      // A set advance replaces the pause instead of adding to it, even when it is 0 ns, and serves
      // one pause only. That is why this path returns before `d` is added.
      if (next_advance_) {
        now_ += *next_advance_;
        next_advance_.reset();
        return;
      }
    }
    now_ += d;
  }
  // Lets `k` iterations run and waits until the loop pauses again.
  void run(int k) {
    std::unique_lock lock(mutex_);
    granted_ += k;
    changed_.notify_all();
    // Both conditions are needed. With k = 1 the loop uses up the grant as it wakes, so the count
    // is 0 while the iteration is still working; only when it waits again is that work done. After
    // this returns the capture stands still, and the test can feed it and read its results without
    // a race.
    changed_.wait(lock, [&] { return (granted_ == 0 && waiting_) || released_; });
  }
  // Waits until the loop pauses for the first time.
  void wait_paused() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ || released_; });
  }
  // The next granted pause advances the clock by `d` instead.
  void advance_next_by(nanoseconds d) {
    // The loop is usually waiting in a pause already, and that is the pause this changes: call it
    // before run(), and the first iteration then granted sees the jump.
    std::lock_guard lock(mutex_);
    next_advance_ = d;
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Never taken back: from here on no pause waits. It also wakes a test blocked in run() or
    // wait_paused(), which would otherwise hang once the capture thread has ended.
    released_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point now_{};
  // Iterations the test has allowed and the loop has not yet begun.
  int granted_ = 0;
  // True only while the loop is held in a pause.
  bool waiting_ = false;
  bool released_ = false;
  std::optional<nanoseconds> next_advance_;
};

// A source whose start can fail.
class TestSource : public RingCaptureSource {
public:
  TestSource(SampleRingConsumer ring, const LiveInputSpec& live_input, std::string start_error)
      : RingCaptureSource(std::move(ring), kCaptureSampleRate, live_input.device_label,
                          live_input.id, live_input.gain, live_input.muted),
        start_error_(std::move(start_error)) {}
  std::expected<void, std::string> start() override {
    // An empty text means that the start succeeds.
    if (!start_error_.empty()) return std::unexpected(start_error_);
    return {};
  }

private:
  std::string start_error_;
};

// Listening that records what it was fed.
struct MonitorLog {
  // Guards the two fields below, which the monitor writes and the test reads. The log is shared,
  // so it can still be read after the capture has dropped its monitor.
  std::mutex mutex;
  std::vector<float> fed;
  bool active = false;
};
class TestMonitor : public MonitorOutput {
public:
  explicit TestMonitor(std::shared_ptr<MonitorLog> log) : log_(std::move(log)) {}
  std::expected<void, std::string> handle_monitor_command(bool enabled) override {
    std::lock_guard lock(log_->mutex);
    log_->active = enabled;
    return {};
  }
  void push_monitor_samples(std::span<const float> samples) override {
    std::lock_guard lock(log_->mutex);
    // Samples that arrive while listening is off are dropped, so the size of `fed` also tells when
    // feeding began.
    if (log_->active) log_->fed.insert(log_->fed.end(), samples.begin(), samples.end());
  }

private:
  std::shared_ptr<MonitorLog> log_;
};

// `offset` is the position of the first sample in the whole signal. A block of 441 at offset 441
// goes on in phase where the block at offset 0 stopped, so feeding in pieces adds no jumps to the
// tone.
std::vector<float> sine(double hz, size_t count, float amplitude, size_t offset = 0) {
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz *
                                                     static_cast<double>(offset + i) / 44100.0));
  }
  return out;
}

// A click of 1 kHz, 8 ms long with a decay, every `period` samples.
std::vector<float> clicks(size_t period, size_t count, size_t offset) {
  std::vector<float> out(count, 0.0f);
  for (size_t i = 0; i < count; ++i) {
    // Position within the current period, so a click may begin anywhere in a block. With a period
    // of 22050, the block at offset 22000 has 50 silent samples and then the start of a click.
    const size_t t = (offset + i) % period;
    // 353 samples are 8 ms at 44,100 Hz; by then the envelope is down to about 0.012.
    if (t < 353) {
      const double env = std::exp(-static_cast<double>(t) / 80.0);
      out[i] =
          static_cast<float>(0.9 * env * std::sin(2 * std::numbers::pi * 1000.0 * t / 44100.0));
    }
  }
  return out;
}

// A prepared WAV (stereo, 16 bits, 44,100 Hz) of the given frames.
void write_prepared_wav_file(const fs::path& path,
                             const std::vector<std::pair<int16_t, int16_t>>& frames) {
  // Writes the low byte first, as WAV asks, whatever the byte order of the machine.
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [](std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
  };
  // Four bytes a frame: two channels of two bytes.
  const uint32_t data = static_cast<uint32_t>(frames.size() * 4);
  std::string b = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. With 100 frames the data is 400 bytes, the size field 436 and the
  // file 444.
  u32(b, 36 + data);
  b += "WAVEfmt ";
  u32(b, 16);
  u16(b, 1);
  u16(b, 2);
  u32(b, 44100);
  // Bytes per second, then below it the bytes per frame and the bits per sample; the three have to
  // agree with the rate and the two channels.
  u32(b, 44100 * 4);
  u16(b, 4);
  u16(b, 16);
  b += "data";
  u32(b, data);
  for (auto [l, r] : frames) {
    // The cast keeps the bits of a negative sample, so -1 is written as ff ff.
    u16(b, static_cast<uint16_t>(l));
    u16(b, static_cast<uint16_t>(r));
  }
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a caller opens or resizes it.
  std::ofstream(path, std::ios::binary) << b;
}

// The gain goes in unchecked, which lets a test hand the capture a value that it has to refuse.
FileInput file_input(const fs::path& path, std::string id, float gain = 1.0f) {
  FileInput f;
  f.path = path.string();
  f.level = {std::move(id), gain, false};
  return f;
}

// Among equal values the first counts, and an empty span gives 0.
size_t largest(std::span<const float> values) {
  return static_cast<size_t>(std::ranges::max_element(values) - values.begin());
}

// One capture thread on stepped time. Inputs are fed through `feed`; every update the
// frame sink receives is kept with the clock's time.
class CaptureRun {
public:
  struct Options {
    std::vector<LiveInputSpec> inputs;
    std::vector<FileInput> files;
    bool tempo_grid = false;
    LiveBeatControls controls;
    std::map<std::string, std::string> open_errors;   // by label
    std::map<std::string, std::string> start_errors;  // by label
    // Raises the stop flag from inside the open hook, a moment the test could not hit reliably
    // from its own thread.
    bool stop_while_opening = false;
    bool perf = false;
    live_beat_model::LiveBeatModelRun beat_model;  // empty: the shipped live model
  };

  explicit CaptureRun(Options options) : shared_(std::make_shared<LiveCaptureShared>()) {
    // The switches are set before the thread starts, so its first iteration already runs with
    // them.
    shared_->tempo_grid_enabled = options.tempo_grid;
    if (options.perf) shared_->performance_enabled = true;
    auto [sender, receiver] = make_live_capture_channel();
    commands_ = std::move(sender);
    LiveCaptureConfig config;
    // Taken before the config moves away with its promise.
    report_ = config.ready.get_future();
    config.commands = std::move(receiver);
    // Copied, not moved: the open hook below captures `options` as a whole and still needs the
    // error maps.
    config.inputs = options.inputs;
    config.files = options.files;
    config.beat_model_path = kLiveModel;
    config.controls = options.controls;
    config.shared = shared_;
    config.frame_sink = [this](const LiveAudioUpdate& update) {
      std::lock_guard lock(mutex_);
      // Stamped with stepped time, which makes the distance between two updates exact.
      updates_.push_back({clock_.now(), update});
    };
    config.hooks.open_input = [this, options](const LiveInputSpec& live_input,
                                              const std::shared_ptr<LiveCaptureShared>& shared)
        -> std::expected<std::unique_ptr<CaptureSource>, std::string> {
      if (options.stop_while_opening) shared->stop_requested = true;
      // Checked before a ring is made, so an input that fails to open has no producer, and feeding
      // its label would throw.
      if (auto e = options.open_errors.find(live_input.device_label);
          e != options.open_errors.end()) {
        return std::unexpected(e->second);
      }
      // The test keeps the writing end and the source gets the reading end. Labels must differ
      // within a run, because emplace() keeps the first producer of a label. The map has no lock:
      // it is filled on the capture thread during start-up, and tests feed only after
      // expect_started().
      auto [producer, consumer] = make_sample_ring();
      producers_.emplace(live_input.device_label, std::move(producer));
      auto s = options.start_errors.find(live_input.device_label);
      return std::make_unique<TestSource>(std::move(consumer), live_input,
                                          s == options.start_errors.end() ? "" : s->second);
    };
    config.hooks.make_monitor = [this](const std::shared_ptr<LiveCaptureShared>&, bool) {
      return std::make_unique<TestMonitor>(monitor_);
    };
    config.hooks.spawn_beat_worker = [this, run = options.beat_model](const fs::path& path) {
      // Counted, so a test can show that a start which was stopped early never got as far as the
      // worker.
      ++beat_workers_spawned_;
      return run ? live_beat_model::spawn_live_beat_worker(run)
                 : live_beat_model::spawn_live_beat_worker(path);
    };
    config.hooks.now = [this] { return clock_.now(); };
    config.hooks.sleep = [this](nanoseconds d) { clock_.sleep(d); };
    // Started last, when all that the hooks reach through `this` is in place. The lambda is
    // mutable because the config is moved out of it.
    thread_ = std::thread([this, config = std::move(config)]() mutable {
      run_live_audio_capture(std::move(config));
      // Set before the release, so a test that the release wakes already finds ended_by_itself()
      // true.
      finished_ = true;
      clock_.release();  // nothing waits on a pause that never comes
    });
  }

  ~CaptureRun() { stop(); }

  // The start-up report (waits for it).
  CaptureReport report() { return report_.get(); }
  std::future<CaptureReport>& report_future() { return report_; }

  // Can be called again, and after join(), since it returns at once when the thread is already
  // joined. The flag goes up before the release; the other way round, the loop would race through
  // iterations without pauses until it saw the flag.
  void stop() {
    if (!thread_.joinable()) return;
    shared_->stop_requested = true;
    clock_.release();
    thread_.join();
  }
  bool ended() const { return !thread_.joinable(); }
  // The thread has left its loop without the test asking it to.
  bool ended_by_itself() const { return finished_.load(); }
  // Does not ask the thread to stop, so it suits only runs that end by themselves; a loop waiting
  // in a pause would keep it blocked.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  void feed(const std::string& label, std::span<const float> samples) {
    // The ring has to take the whole block, or the offsets of the signals would no longer match
    // what the capture hears.
    ASSERT_EQ(producers_.at(label).push(samples), samples.size());
  }
  // Runs `k` iterations of 10 ms.
  void run(int k) { clock_.run(k); }
  // Runs iterations feeding each with 441 samples from `signal(offset, count)`.
  template <typename Signal>
  void run_fed(const std::string& label, int iterations, Signal signal) {
    // 441 samples are 10 ms at 44,100 Hz, just what one iteration mixes, so the ring neither fills
    // up nor runs dry. `fed_` lives on between calls: after 4 iterations the next call starts at
    // offset 1764 and the signal goes on unbroken.
    for (int i = 0; i < iterations; ++i) {
      feed(label, signal(fed_, 441));
      fed_ += 441;
      run(1);
    }
  }
  SteppedClock& clock() { return clock_; }
  LiveCaptureShared& shared() { return *shared_; }
  bool send(LiveCaptureCommand command) { return commands_.send(std::move(command)); }
  std::optional<records::LiveAudioFrame> latest() { return **shared_->latest_frame.lock(); }
  std::vector<std::pair<Clock::time_point, LiveAudioUpdate>> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  uint64_t counter(LiveCounter c) const { return shared_->counters.load(c); }
  std::shared_ptr<MonitorLog> monitor() { return monitor_; }
  int beat_workers_spawned() const { return beat_workers_spawned_; }

private:
  SteppedClock clock_;
  std::shared_ptr<LiveCaptureShared> shared_;
  LiveCaptureCommandSender commands_;
  std::future<CaptureReport> report_;
  std::map<std::string, SampleRingProducer> producers_;
  std::shared_ptr<MonitorLog> monitor_ = std::make_shared<MonitorLog>();
  std::atomic<int> beat_workers_spawned_{0};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, LiveAudioUpdate>> updates_;
  size_t fed_ = 0;
  // Declared last, so that the members the thread uses are constructed before it.
  std::thread thread_;
};

CaptureRun::Options mic() {
  CaptureRun::Options o;
  o.inputs = {{"Mic", "mic", 1.0f, false}};
  return o;
}

// Runs until the capture pauses in its loop, asserting that it started.
void expect_started(CaptureRun& run) {
  // This takes the report out of its future, so a test that calls this helper must not ask for the
  // report again. The wait that follows makes sure that start-up is over and the loop stands still
  // before the first feed.
  ASSERT_TRUE(run.report().has_value());
  run.clock().wait_paused();
}

// --- The sample clock -------------------------------------------------------------------

TEST(LiveSampleClock, CarriesTheFractionAndDropsTimeBeyondOneHundredMilliseconds) {
  double carry = 0.0;
  EXPECT_EQ(advance_sample_clock(carry, 0.01), 441u);
  EXPECT_NEAR(carry, 0.0, 1e-9);
  // 0.5 of a sample twice makes one.
  EXPECT_EQ(advance_sample_clock(carry, 0.5 / 44100), 0u);
  EXPECT_EQ(advance_sample_clock(carry, 0.5 / 44100), 1u);
  // 300 ms: 13,230 samples due, 4410 mixed, the fraction carried, the rest lost.
  carry = 0.25;
  // 0.3 s is more than the 100 ms taken at once, and 100 ms are 4410 samples.
  EXPECT_EQ(advance_sample_clock(carry, 0.3), 4410u);
  EXPECT_NEAR(carry, 0.25, 1e-6);
  // No time has passed, and a carry of 0.25 is not yet a whole sample.
  EXPECT_EQ(advance_sample_clock(carry, 0.0), 0u);
}

// --- Start-up ---------------------------------------------------------------------------

TEST(LiveCaptureStartup, ReportsTheFirstFailureOnceAndEnds) {
  TempDir dir;
  const fs::path wav = dir.path() / "ok.wav";
  write_prepared_wav_file(wav, std::vector<std::pair<int16_t, int16_t>>(100, {0, 0}));
  struct Case {
    const char* name;
    CaptureRun::Options options;
    std::string error;
  };
  CaptureRun::Options missing_file;
  missing_file.inputs = {{"Mic", "mic", 1, false}};
  // The first file is good, so the error has to come from the second.
  missing_file.files = {file_input(wav, "a"), file_input(dir.path() / "gone.wav", "b")};
  CaptureRun::Options bad_gain;
  bad_gain.files = {file_input(wav, "a", 1.5f)};
  CaptureRun::Options second_input;
  second_input.inputs = {{"Mic", "mic", 1, false}, {"USB Mic", "usb", 1, false}};
  // The capture puts the label in front of an error from opening, but wraps one from starting in a
  // sentence of its own, as the expected texts below show.
  second_input.open_errors = {{"USB Mic", "could not open audio input stream: no such device"}};
  CaptureRun::Options start_fails;
  start_fails.inputs = {{"Mic", "mic", 1, false}, {"Line", "line", 1, false}};
  start_fails.start_errors = {{"Line", "Connection refused"}};
  const Case cases[] = {
      {"a missing file input", missing_file, "No such file or directory (os error 2)"},
      {"an invalid file input", bad_gain, "Invalid audio mix input"},
      {"an input that cannot be opened", second_input,
       "USB Mic: could not open audio input stream: no such device"},
      {"an input that cannot be started", start_fails, "could not start Line: Connection refused"},
  };
  for (const Case& c : cases) {
    CaptureRun run(c.options);
    const CaptureReport report = run.report();
    ASSERT_FALSE(report.has_value()) << c.name;
    EXPECT_EQ(report.error(), c.error) << c.name;
    run.join();  // the thread ends by itself
    // A failed start is told through the report alone; the frame sink hears nothing.
    EXPECT_TRUE(run.updates().empty()) << c.name;
  }
}

TEST(LiveCaptureStartup, StopWhileOpeningEndsWithoutReportOrBeatWorker) {
  CaptureRun::Options o = mic();
  o.stop_while_opening = true;
  CaptureRun run(o);
  // Returns without stop(), because the open hook has already raised the flag.
  run.join();
  // The promise was destroyed without a value, so get() throws for a broken promise instead of
  // waiting.
  EXPECT_THROW(run.report(), std::future_error);
  EXPECT_EQ(run.beat_workers_spawned(), 0);
}

TEST(LiveCaptureStartup, RunsWithoutAnyInputAndStopEndsTheThread) {
  CaptureRun run(CaptureRun::Options{});
  expect_started(run);
  // 100 ms are 4410 samples, enough for (4410 - 2048) / 512 + 1 = 5 hops.
  run.run(10);
  // Silence without inputs: frames with zero levels every hop.
  auto frame = run.latest();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->rms, 0.0f);
  EXPECT_EQ(frame->peak, 0.0f);
  run.stop();
  EXPECT_TRUE(run.ended());
  EXPECT_TRUE(run.latest().has_value());  // the record outlives the thread
  // With the thread gone nobody takes commands any more, and send() says so.
  EXPECT_FALSE(run.send(SetFileTransport{true, 0.0}));
}

// --- Analysis and frames ----------------------------------------------------------------

TEST(LiveCaptureFrames, ToneGivesItsBandsAndTheFirstHopEndsOneFrameIn) {
  CaptureRun run(mic());
  expect_started(run);
  auto tone = [](size_t offset, size_t count) { return sine(1000.0, count, 0.5f, offset); };
  // 441 samples an iteration: the first hop (2048 samples) completes in the fifth.
  run.run_fed("Mic", 4, tone);
  EXPECT_FALSE(run.latest().has_value());
  EXPECT_TRUE(run.updates().empty());
  run.run_fed("Mic", 1, tone);
  auto first = run.latest();
  ASSERT_TRUE(first.has_value());
  // The end of the first hop, 2048 / 44100 s. Compared as a float, so the expected value needs
  // only float precision.
  EXPECT_EQ(static_cast<float>(first->analysisTimeSecs), 0.04643991f);
  ASSERT_EQ(run.updates().size(), 1u);
  EXPECT_EQ(run.updates()[0].second.frame->tMs, first->tMs);

  run.run_fed("Mic", 40, tone);
  auto frame = run.latest();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(largest(frame->bands), 4u);
  EXPECT_EQ(largest(frame->detailedBands), 17u);
  EXPECT_EQ(frame->detailedBandEdgesHz.size(), 33u);
  // The plain root mean square of this sine would be about 0.354, so the frame's value is scaled
  // higher; the peak is not.
  EXPECT_GT(frame->rms, 0.5f);
  EXPECT_NEAR(frame->peak, 0.5f, 0.01f);
}

TEST(LiveCaptureFrames, UpdatesAreAtLeastSixteenMillisecondsApartAndTheRestCounted) {
  CaptureRun::Options o = mic();
  o.perf = true;
  CaptureRun run(o);
  expect_started(run);
  // Two seconds of signal. A hop comes every 512 samples, about 11.6 ms, which is more often than
  // updates may go out, so some have to be held back.
  run.run_fed("Mic", 200,
              [](size_t offset, size_t count) { return sine(440, count, 0.3f, offset); });
  const auto updates = run.updates();
  ASSERT_GT(updates.size(), 50u);
  for (size_t i = 1; i < updates.size(); ++i) {
    EXPECT_GE(updates[i].first - updates[i - 1].first, kUpdateThrottle) << i;
    EXPECT_TRUE(updates[i].second.frame.has_value());
    EXPECT_FALSE(updates[i].second.error.has_value());
  }
  // Every hop-bearing iteration published; those without an update were suppressed.
  EXPECT_EQ(run.counter(LiveCounter::frameEmits), updates.size());
  EXPECT_GT(run.counter(LiveCounter::throttleSuppressions), 0u);
  EXPECT_EQ(run.counter(LiveCounter::drainIterations), 200u);
  EXPECT_EQ(run.counter(LiveCounter::drainedSamples), 200u * 441);
  EXPECT_EQ(run.counter(LiveCounter::analysisInputSamples), 200u * 441);
  // The first hop needs 2048 samples and each later one 512 more: (88200 - 2048) / 512 + 1 = 169.
  EXPECT_EQ(run.counter(LiveCounter::analyzerProducedHops), (200u * 441 - 2048) / 512 + 1);
  EXPECT_GE(run.counter(LiveCounter::drainAnalysisMaxMicros), 1u);
  EXPECT_GE(run.counter(LiveCounter::drainAnalysisTotalMicros),
            run.counter(LiveCounter::drainAnalysisMaxMicros));
}

TEST(LiveCaptureFrames, StalledLoopMixesAtMostOneHundredMilliseconds) {
  CaptureRun::Options o = mic();
  o.perf = true;
  CaptureRun run(o);
  expect_started(run);
  run.run(3);
  ASSERT_EQ(run.counter(LiveCounter::analysisInputSamples), 3u * 441);
  run.clock().advance_next_by(milliseconds(300));
  run.run(1);
  // 300 ms would be 13,230 samples; only 4410 are mixed, for a total of 5733.
  EXPECT_EQ(run.counter(LiveCounter::analysisInputSamples), 3u * 441 + 4410);
  run.run(1);
  // The next iteration is back to 441: the lost time is not made up later.
  EXPECT_EQ(run.counter(LiveCounter::analysisInputSamples), 4u * 441 + 4410);
}

TEST(LiveCaptureFrames, GridOffClearsTempoAndBeatsInTheSameIterationWithoutAHop) {
  CaptureRun::Options o = mic();
  o.tempo_grid = true;
  // A manual tempo gives the frame a tempo and beats even from a plain tone, which has no onsets
  // to follow.
  o.controls.settings.tempoMode = renderer::TempoMode::manual;
  o.controls.settings.bpm = 120.0f;
  CaptureRun run(o);
  expect_started(run);
  run.run_fed("Mic", 150,
              [](size_t offset, size_t count) { return sine(440, count, 0.3f, offset); });
  auto before = run.latest();
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(before->tempo.has_value());
  ASSERT_FALSE(before->recentBeats.empty());

  run.shared().tempo_grid_enabled = false;
  run.clock().advance_next_by(nanoseconds(0));  // no samples: no hop in this iteration
  run.run(1);
  auto after = run.latest();
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(after->tMs, before->tMs);  // built in this iteration
  // The analysis time stands still, which shows that no hop took part in this frame.
  EXPECT_EQ(after->analysisTimeSecs, before->analysisTimeSecs);
  EXPECT_FALSE(after->tempo.has_value());
  EXPECT_TRUE(after->recentBeats.empty());
}

TEST(LiveCaptureFrames, ManualBeatControlsAreLimitedBeforeTheyPublish) {
  CaptureRun::Options o = mic();
  o.tempo_grid = true;
  CaptureRun run(o);
  expect_started(run);
  LiveBeatControls manual;
  manual.settings.tempoMode = renderer::TempoMode::manual;
  manual.settings.bpm = 20.0f;
  // Sent as a command, so the limit is shown to hold for changes in a running session. The 20 BPM
  // asked for come out as 40.
  ASSERT_TRUE(run.send(SetBeatControls{manual}));
  run.run_fed("Mic", 100,
              [](size_t offset, size_t count) { return sine(440, count, 0.3f, offset); });
  auto frame = run.latest();
  ASSERT_TRUE(frame.has_value());
  ASSERT_TRUE(frame->tempo.has_value());
  EXPECT_EQ(frame->tempo->bpm, 40.0f);
}

TEST(LiveCaptureFrames, ClicksAtOneHundredTwentyBpmLockWithinEightSeconds) {
  CaptureRun::Options o = mic();
  o.tempo_grid = true;
  CaptureRun run(o);
  expect_started(run);
  auto click_track = [](size_t offset, size_t count) { return clicks(22050, count, offset); };
  auto locked_near_120 = [](const std::optional<records::LiveAudioFrame>& frame) {
    return frame && frame->tempo && frame->tempo->locked &&
           std::abs(frame->tempo->bpm - 120.0f) <= 1.0f;
  };
  std::optional<double> locked_at;
  // At most 800 iterations of 10 ms, 8 s of signal. Feeding one at a time catches the first frame
  // that is locked near 120.
  for (int i = 0; i < 800 && !locked_at; ++i) {
    run.run_fed("Mic", 1, click_track);
    if (auto frame = run.latest(); locked_near_120(frame)) locked_at = frame->analysisTimeSecs;
  }
  ASSERT_TRUE(locked_at.has_value());
  EXPECT_LE(*locked_at, 8.0);

  // A second later the grid holds and its beats come newest first.
  run.run_fed("Mic", 100, click_track);
  auto frame = run.latest();
  ASSERT_TRUE(locked_near_120(frame));
  ASSERT_GE(frame->recentBeats.size(), 2u);
  for (size_t b = 1; b < frame->recentBeats.size(); ++b) {
    EXPECT_GT(frame->recentBeats[b - 1].index, frame->recentBeats[b].index);
    EXPECT_LE(frame->recentBeats[b - 1].ageSecs, frame->recentBeats[b].ageSecs);
  }
}

TEST(LiveCaptureFrames, BeatModelFailureEndsTheSessionWithItsText) {
  CaptureRun::Options o = mic();
  o.tempo_grid = true;
  // Fails on whatever window it gets, so the first job is enough to end the session.
  o.beat_model =
      [](std::span<const float>,
         std::int64_t) -> std::expected<live_beat_model::LiveBeatPredictions, std::string> {
    return std::unexpected(std::string("Live beat inference failed: out of memory"));
  };
  CaptureRun run(o);
  expect_started(run);
  // The first job waits for 3 s of signal; its result arrives while the loop runs on.
  const auto patience = Clock::now() + std::chrono::seconds(30);
  while (!run.ended_by_itself() && Clock::now() < patience) {
    run.run_fed("Mic", 1, [](size_t offset, size_t count) { return clicks(22050, count, offset); });
  }
  ASSERT_TRUE(run.ended_by_itself());
  const auto updates = run.updates();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().second.error, "Live beat inference failed: out of memory");
  EXPECT_TRUE(**run.shared().capture_ended.lock());
  // The capture raised this flag itself; the test has not called stop().
  EXPECT_TRUE(run.shared().stop_requested.load());
}

// --- Mixing -----------------------------------------------------------------------------

// Takes record the limited mix exactly, so they show what each iteration mixed.
void start_take(CaptureRun& run) {
  **run.shared().take.lock() = LiveTakeRecorder{};
}
// Needs start_take() first, since it reads through the recorder without checking that there is
// one.
std::vector<float> take_samples(CaptureRun& run) {
  return (**run.shared().take.lock())->samples;
}

TEST(LiveCaptureMix, FileInputsPlayOnlyWhileTheTransportPlaysAndAdvanceByTheMixedSamples) {
  TempDir dir;
  const fs::path wav = dir.path() / "ramp.wav";
  std::vector<std::pair<int16_t, int16_t>> frames(44100);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Stays below 16,000, so it fits 16 bits. The right channel is 2 higher, which makes the mono
    // value v + 1 and tells an average from either channel alone: frame 11025 holds 12100 and
    // 12102 and mixes to 12101 / 32768.
    const auto v = static_cast<int16_t>(i % 4000 * 4);
    frames[i] = {v, static_cast<int16_t>(v + 2)};
  }
  write_prepared_wav_file(wav, frames);
  CaptureRun::Options o;
  o.files = {file_input(wav, "song")};
  CaptureRun run(o);
  expect_started(run);
  start_take(run);

  run.run(2);  // stopped transport: silence
  ASSERT_TRUE(run.send(SetFileTransport{true, 0.25}));
  run.run(1);  // applied at the head of the next iteration
  run.run(3);  // plays 3 x 441 samples from 0.25 s
  // A command shows in the mix one iteration after the one that takes it in. So the stretches are
  // 2 + 1 silent iterations, 3 + 1 playing, 2 + 1 silent and 2 playing, 12 in all.
  ASSERT_TRUE(run.send(SetFileTransport{false, 0.5}));
  run.run(1);
  run.run(2);  // paused
  ASSERT_TRUE(run.send(SetFileTransport{true, 0.5}));
  // An id that no input has is passed over, and of two entries for the same id the first counts:
  // the song plays at half gain and is not muted.
  ASSERT_TRUE(run.send(
      SetInputLevels{{{"other", 0.0f, true}, {"song", 0.5f, false}, {"song", 0.0f, true}}}));
  run.run(1);
  run.run(2);  // plays on from 0.5 s at half gain

  const std::vector<float> take = take_samples(run);
  ASSERT_EQ(take.size(), 12u * 441);
  auto expected_at = [&](size_t frame, float gain) {
    return gain * static_cast<float>(frames[frame].first + 1) / 32768.0f;
  };
  // Runs on through all stretches, so each call starts where the one before it stopped and
  // continues its count.
  size_t k = 0;
  auto expect_stretch = [&](size_t count, std::optional<size_t> first_frame, float gain) {
    for (size_t j = 0; j < count; ++j, ++k) {
      const float want = first_frame ? expected_at(*first_frame + j, gain) : 0.0f;
      ASSERT_NEAR(take[k], want, 1e-6f) << "sample " << k;
    }
  };
  expect_stretch(3 * 441, std::nullopt, 1.0f);  // before the transport plays
  expect_stretch(4 * 441, 11025, 1.0f);         // 0.25 s on, continuing across iterations
  expect_stretch(3 * 441, std::nullopt, 1.0f);  // paused
  expect_stretch(2 * 441, 22050, 0.5f);
}

TEST(LiveCaptureMix, ListeningHearsTheGainedLiveInputsButNotTheFiles) {
  TempDir dir;
  const fs::path wav = dir.path() / "loud.wav";
  write_prepared_wav_file(wav, std::vector<std::pair<int16_t, int16_t>>(44100, {16384, 16384}));
  CaptureRun::Options o;
  o.inputs = {
      {"Mic", "mic", 0.5f, false}, {"Line", "line", 2.0f, false}, {"Muted", "m", 1.0f, true}};
  o.files = {file_input(wav, "song")};
  CaptureRun run(o);
  expect_started(run);
  start_take(run);
  std::promise<CaptureReport> reply;
  auto answered = reply.get_future();
  ASSERT_TRUE(run.send(SetMonitorPlayback{true, std::move(reply)}));
  ASSERT_TRUE(run.send(SetFileTransport{true, 0.0}));
  // Takes in both commands but still mixes silence, which is why the take holds 441 samples more
  // than the monitor was fed.
  run.run(1);
  ASSERT_TRUE(answered.get().has_value());
  run.feed("Mic", std::vector<float>(441, 0.2f));
  run.feed("Line", std::vector<float>(300, 0.1f));  // fewer than mixed: the first ones only
  run.feed("Muted", std::vector<float>(441, 0.9f));
  run.run(1);
  std::vector<float> fed;
  {
    std::lock_guard lock(run.monitor()->mutex);
    fed = run.monitor()->fed;
  }
  ASSERT_EQ(fed.size(), 441u);  // fed only while listening
  const std::vector<float> take = take_samples(run);
  ASSERT_EQ(take.size(), 2u * 441);
  for (size_t i = 0; i < 441; ++i) {
    const float live = 0.2f * 0.5f + (i < 300 ? 0.1f : 0.0f);  // a gain of 2 counts as 1
    ASSERT_NEAR(fed[i], live, 1e-6f) << i;
    // Skips that silent first iteration. The file adds 16384 / 32768 = 0.5, so the take holds 0.7
    // for the first 300 samples and 0.6 after them, while the monitor got 0.2 and 0.1.
    ASSERT_NEAR(take[441 + i], live + 0.5f, 1e-6f) << i;
  }
}

TEST(LiveCaptureMix, FileReadErrorEndsTheSessionAndIsSentAtOnce) {
  TempDir dir;
  const fs::path wav = dir.path() / "short.wav";
  // Five seconds long when it is opened, so 4 s is a valid position until the file is cut.
  write_prepared_wav_file(wav, std::vector<std::pair<int16_t, int16_t>>(5 * 44100, {1000, 1000}));
  CaptureRun::Options o;
  o.files = {file_input(wav, "song")};
  CaptureRun run(o);
  expect_started(run);
  ASSERT_TRUE(run.send(SetFileTransport{true, 0.0}));
  run.run(8);
  fs::resize_file(wav, 44 + 4 * 1000);  // the file loses all but its first 1000 frames
  ASSERT_TRUE(run.send(SetFileTransport{true, 4.0}));
  run.run(1);  // still read from what the reader holds; the new time applies at its end
  const size_t before = run.updates().size();
  ASSERT_GT(before, 0u);
  run.run(1);  // reads at 4 s, beyond the end
  run.join();  // the thread ends by itself
  const auto updates = run.updates();
  // Exactly one more: the error goes out with the iteration that failed, together with a frame,
  // and nothing follows it.
  ASSERT_EQ(updates.size(), before + 1);
  const LiveAudioUpdate& last = updates.back().second;
  ASSERT_TRUE(last.error.has_value());
  EXPECT_EQ(*last.error, "Audio file input: failed to fill whole buffer");
  EXPECT_TRUE(last.frame.has_value());
  EXPECT_TRUE(**run.shared().capture_ended.lock());
  EXPECT_FALSE((**run.shared().session_error.lock()).has_value());  // taken out for the update
}

}  // namespace
}  // namespace quorvane::audio::capture
