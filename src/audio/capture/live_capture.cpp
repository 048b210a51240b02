/*
 * Runs one capture session from opening its inputs to tearing them down, on the thread that calls
 * it. Each iteration turns elapsed wall time into a sample count, fills `mix_` with that many
 * samples and passes this one buffer along. The listening output sees it before the file inputs
 * are added; the analyzer, the beat worker and the take see it after limiting. Commands arrive
 * through the channel, while the stop flag, the grid switch, errors and the newest frame go
 * through the shared state. Updates for the front end are built last, from whatever the iteration
 * published.
 */
#include "audio/capture/live_capture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "audio/analysis/live_analyzer.h"
#include "audio/capture/live_frames.h"
#include "audio/capture/take_wav.h"
#include "audio/file_mix/file_input.h"
#include "audio/file_mix/mix.h"
#include "audio/live_tempo/live_tempo.h"
#include "audio/system_capture/system_capture.h"
#include "logging/log.h"

namespace quorvane::audio::capture {

namespace {

using Clock = std::chrono::steady_clock;
using live_beat_model::LiveBeatWorker;

// Only empty hooks are filled, so a caller can replace some and keep the rest. The capture thread
// calls these hooks without testing them for null.
LiveCaptureHooks with_defaults(LiveCaptureHooks hooks) {
  if (!hooks.open_input) hooks.open_input = system_capture::open_capture_input;
  if (!hooks.make_monitor) hooks.make_monitor = system_capture::make_monitor_output;
  if (!hooks.spawn_beat_worker) {
    hooks.spawn_beat_worker = [](const std::filesystem::path& path) {
      return live_beat_model::spawn_live_beat_worker(path);
    };
  }
  if (!hooks.now) hooks.now = [] { return Clock::now(); };
  if (!hooks.sleep)
    hooks.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  return hooks;
}

// A file input mixed in mono: the reader opened at full level (its envelope and span are
// the reader's), and the input's own level, which `SetInputLevels` changes.
struct LiveFileInput {
  file_mix::AudioFileReader reader;
  std::string id;
  float gain = 1.0f;
  bool muted = false;
};

std::expected<LiveFileInput, std::string> open_live_file_input(const FileInput& input) {
  if (auto valid = file_mix::validate_audio_inputs(std::span(&input, 1)); !valid) {
    return std::unexpected(valid.error());
  }
  // The copy handed to the reader has a neutral level, since `mix_file_inputs` applies the input's
  // own gain and mute. Leaving the level in the reader would apply it twice and put it beyond the
  // reach of later level commands. Validation has already seen the original values.
  FileInput unit = input;
  unit.level.gain = 1.0f;
  unit.level.muted = false;
  auto reader = file_mix::open_prepared_wav(std::move(unit));
  if (!reader) return std::unexpected(reader.error());
  return LiveFileInput{std::move(*reader), input.level.id, input.level.gain, input.level.muted};
}

// The first entry naming `id`, if any.
const InputLevel* level_for(const std::vector<InputLevel>& levels, const std::string& id) {
  // The returned pointer points into `levels`, so it is valid only while that vector lives
  // unchanged.
  auto it = std::ranges::find_if(levels, [&](const InputLevel& l) { return l.id == id; });
  return it == levels.end() ? nullptr : &*it;
}

class CaptureThread {
public:
  explicit CaptureThread(LiveCaptureConfig config)
      : config_(std::move(config)),
        shared_(*config_.shared),
        hooks_(with_defaults(std::move(config_.hooks))) {}

  void run() {
    if (!start()) return;
    loop();
    finish();
  }

private:
  // The outcome can be set only once, so `start` must pass through here at most once: either by
  // way of `fail_start` or after all sources have started.
  void report(CaptureReport result) { config_.ready.set_value(std::move(result)); }
  bool fail_start(std::string text) {
    report(std::unexpected(std::move(text)));
    return false;
  }

  // Everything that may be slow or fail, such as opening files and inputs and spawning the beat
  // worker, happens before the first device is started. Once success is reported, nothing below
  // may call `fail_start`.
  bool start() {
    for (const FileInput& input : config_.files) {
      auto opened = open_live_file_input(input);
      if (!opened) return fail_start(opened.error());
      files_.push_back(std::move(*opened));
    }
    for (const LiveInputSpec& live_input : config_.inputs) {
      auto opened = hooks_.open_input(live_input, config_.shared);
      if (!opened) return fail_start(live_input.device_label + ": " + opened.error());
      sources_.push_back(std::move(*opened));
    }
    const bool system_audio_active = std::ranges::any_of(
        sources_, [](const auto& s) { return s->device_label() == kSystemAudioLabel; });
    if (shared_.stop_requested.load()) return false;
    auto worker = hooks_.spawn_beat_worker(config_.beat_model_path);
    if (!worker) return fail_start(worker.error());
    beat_worker_ = std::move(*worker);
    for (const auto& source : sources_) {
      if (auto started = source->start(); !started) {
        return fail_start("could not start " + source->device_label() + ": " + started.error());
      }
    }
    report({});

    controls_ = config_.controls;
    live_tempo::apply_beat_settings(analyzer_.tempo, controls_.settings);
    last_grid_flag_ = shared_.tempo_grid_enabled.load();
    live_tempo::set_tempo_grid_enabled(analyzer_.tempo, last_grid_flag_);
    monitor_ = hooks_.make_monitor(config_.shared, system_audio_active);

    // The scratch buffers get the size of the largest iteration once; `advance_sample_clock` caps
    // `n` at the same constant, which keeps the spans taken from them in bounds. The file scratch
    // is twice as long because it holds interleaved stereo.
    mix_.reserve(kMaxIterationSamples);
    input_scratch_.resize(kMaxIterationSamples);
    file_scratch_.resize(2 * kMaxIterationSamples);
    hooks_.sleep(kCaptureSettleSleep);
    // The clock starts after the settling sleep, so setup time is not counted as samples due in
    // the first iteration.
    last_tick_ = hooks_.now();
    return true;
  }

  void apply(LiveCaptureCommand& command) {
    std::visit(
        [&](auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, SetInputLevels>) {
            // A level applies to every file and live input that carries its id; inputs the command
            // does not name keep their present level.
            for (LiveFileInput& file : files_) {
              if (const InputLevel* l = level_for(c.levels, file.id)) {
                file.gain = l->gain;
                file.muted = l->muted;
              }
            }
            for (const auto& source : sources_) {
              if (const InputLevel* l = level_for(c.levels, source->id())) {
                source->set_level(l->gain, l->muted);
              }
            }
          } else if constexpr (std::is_same_v<C, SetFileTransport>) {
            transport_playing_ = c.playing;
            transport_secs_ = c.time_secs;
          } else if constexpr (std::is_same_v<C, SetBeatControls>) {
            controls_ = c.controls;
            live_tempo::apply_beat_settings(analyzer_.tempo, controls_.settings);
          } else {
            // This last branch takes any alternative not named above, so a further command type
            // needs its own branch unless it too has `reply` and `enabled`. `monitor_` is already
            // set here, because commands are applied only from `loop`.
            c.reply.set_value(monitor_->handle_monitor_command(c.enabled));
          }
        },
        command);
  }

  // Live inputs into the mix; answers the samples drained from the rings.
  uint64_t mix_live_inputs(size_t n) {
    uint64_t drained = 0;
    for (const auto& source : sources_) {
      drained += source->drain();
      const float g = source->effective_gain();
      // The queue may hold fewer than `n` samples. Only the first `got` positions are added to,
      // and the rest of the block stays silent for this source.
      const size_t got = source->pending().pop_into(std::span(input_scratch_.data(), n));
      for (size_t i = 0; i < got; ++i) {
        const float s = input_scratch_[i];
        // A non-finite sample is skipped here, before it reaches the sum; otherwise it would spoil
        // the other inputs at that position too.
        if (std::isfinite(s)) mix_[i] += s * g;
      }
    }
    return drained;
  }

  void mix_file_inputs(size_t n) {
    // While the transport is paused neither the files nor the position advance, so playback
    // resumes where it stood unless a transport command moves it.
    if (!transport_playing_ || n == 0) return;
    const std::span<float> stereo(file_scratch_.data(), 2 * n);
    for (LiveFileInput& file : files_) {
      // The scratch is shared by all files, so it is cleared before each one to keep the previous
      // file's audio out of the block.
      std::ranges::fill(stereo, 0.0f);
      auto mixed = file_mix::mix_input_block(file.reader, stereo, transport_secs_);
      if (!mixed) {
        // A failing file ends the session, but the remaining files are still mixed for this block.
        // The error text is picked up later in the same iteration, so it can be sent before `loop`
        // sees the stop flag.
        report_capture_failure(shared_, "Audio file input: " + mixed.error());
        request_capture_stop(shared_);
        continue;
      }
      const float g = clamped_input_gain(file.gain, file.muted);
      // Left and right are averaged to mono: 0.6 and 0.2 at gain 0.5 add 0.2 to the mix.
      for (size_t i = 0; i < n; ++i) mix_[i] += g * (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    }
    // The position moves by the samples mixed, not by wall time: 441 samples advance it by 0.01 s.
    // All files read from the same position, hence the update after the loop.
    transport_secs_ += static_cast<double>(n) / kCaptureSampleRate;
  }

  void limit_mix() {
    for (float& s : mix_) s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
  }

  // Beat model: feed the window, apply a finished result; answers whether one was applied.
  bool run_beat_model() {
    const bool enabled =
        last_grid_flag_ && controls_.settings.tempoMode == renderer::TempoMode::automatic;
    // The block is pushed even when the model is not enabled, and both calls get the same
    // `enabled` and category so that submitting and collecting agree on the current settings.
    beat_worker_->push_and_maybe_submit(mix_, enabled, controls_.category);
    auto result = beat_worker_->take_result(enabled, controls_.category);
    if (!result) return false;
    if (!result->has_value()) {
      report_capture_failure(shared_, result->error());
      request_capture_stop(shared_);
      return false;
    }
    model_beats_.clear();
    for (const auto& beat : (*result)->beats) {
      model_beats_.push_back({.time_secs = beat.time, .strength = beat.strength});
    }
    live_tempo::update_live_tempo(analyzer_.tempo, model_beats_, (*result)->end_secs);
    return true;
  }

  void append_to_take() {
    // Samples are kept only while a take exists; the lock is held for the append, so the take
    // cannot be removed halfway through.
    if (auto take = shared_.take.lock(); take && (*take)->has_value()) {
      append_take_samples((**take)->samples, mix_);
    }
  }

  std::optional<std::string> take_session_error() {
    if (auto error = shared_.session_error.lock(kSessionErrorLockName)) {
      // The exchange empties the shared slot under its lock, so one error goes out in one update
      // only.
      return std::exchange(**error, std::nullopt);
    }
    return std::nullopt;
  }

  std::optional<records::LiveAudioFrame> copy_latest_frame() {
    if (auto latest = shared_.latest_frame.lock(kLatestFrameLockName)) return **latest;
    return std::nullopt;
  }

  void loop() {
    while (!shared_.stop_requested.load()) {
      if (!discontinuity_logged_ && shared_.discontinuities.load() > 0) {
        QV_WARN(kCaptureLogTarget, "audio input buffer discontinuity; capture continues");
        discontinuity_logged_ = true;
      }
      while (auto command = config_.commands.try_receive()) apply(*command);
      // Waiting commands are applied before the sleep, so they take effect in the iteration that
      // follows it.
      hooks_.sleep(kCaptureLoopSleep);
      iterate();
    }
  }

  void iterate() {
    const std::optional<PerfStretch> stretch = begin_perf_stretch(shared_);
    bool published = false;

    const bool grid = shared_.tempo_grid_enabled.load();
    const bool toggled = grid != last_grid_flag_;
    if (toggled) {
      last_grid_flag_ = grid;
      live_tempo::set_tempo_grid_enabled(analyzer_.tempo, grid);
    }

    const Clock::time_point now = hooks_.now();
    const double elapsed = std::chrono::duration<double>(now - last_tick_).count();
    last_tick_ = now;
    const size_t n = advance_sample_clock(sample_carry_, elapsed);
    mix_.assign(n, 0.0f);

    const uint64_t drained = mix_live_inputs(n);
    // The listening output is fed before files are mixed and before limiting, so it gets the plain
    // sum of the live inputs, which may exceed 1 in magnitude.
    if (n > 0) monitor_->push_monitor_samples(mix_);
    mix_file_inputs(n);
    limit_mix();

    // A switched grid is published at once, even when no samples are due in this iteration.
    if (toggled) published |= build_and_publish_live_audio_frame(shared_, analyzer_);
    uint64_t hops = 0;
    if (n > 0) {
      const uint64_t hops_before = analyzer_.hops_analysed;
      if (analysis::analyze_live_audio_block(analyzer_, mix_)) {
        published |= build_and_publish_live_audio_frame(shared_, analyzer_);
      }
      hops = analyzer_.hops_analysed - hops_before;
      // The compound assignment calls the function whether or not `published` is already true, so
      // a beat result gets a frame of its own after the block's frame.
      if (run_beat_model()) published |= build_and_publish_live_audio_frame(shared_, analyzer_);
      append_to_take();
    }

    std::optional<std::string> error = take_session_error();
    std::optional<LiveAudioUpdate> update;
    bool suppressed = false;
    if (published || error) {
      const Clock::time_point at = hooks_.now();
      // Errors bypass the throttle. With frames published at 0, 10 and 20 ms, the one at 10 ms is
      // suppressed and the one at 20 ms is sent. Nothing is queued: an update copies whichever
      // frame is newest when it is built.
      if (error || !last_emit_ || at - *last_emit_ >= kUpdateThrottle) {
        update = LiveAudioUpdate{copy_latest_frame(), std::move(error)};
        last_emit_ = at;
      } else {
        suppressed = true;
      }
    }

    if (stretch) {
      // The time is taken before the update is sent, so the callback's cost is counted only by the
      // separate stretch in `send`.
      const uint64_t nanos = stretch->elapsed_nanos();
      guarded_counter_update(shared_, stretch->epoch, [&](LivePerformanceCounters& c) {
        c.add(LiveCounter::drainIterations, 1);
        if (drained > 0) c.add(LiveCounter::drainIterationsWithSamples, 1);
        c.add(LiveCounter::drainedSamples, drained);
        c.add(LiveCounter::analysisInputSamples, n);
        c.add(LiveCounter::analyzerProducedHops, hops);
        c.add_duration(LiveCounter::drainAnalysisTotalMicros, LiveCounter::drainAnalysisMaxMicros,
                       nanos);
        if (suppressed) c.add(LiveCounter::throttleSuppressions, 1);
      });
    }

    if (update) send(*update);
  }

  void send(const LiveAudioUpdate& update) {
    const std::optional<PerfStretch> stretch = begin_perf_stretch(shared_);
    if (config_.frame_sink) config_.frame_sink(update);
    if (stretch) {
      const uint64_t nanos = stretch->elapsed_nanos();
      guarded_counter_update(shared_, stretch->epoch, [&](LivePerformanceCounters& c) {
        c.add(LiveCounter::frameEmits, 1);
        c.add_duration(LiveCounter::emitCallbackTotalMicros, LiveCounter::emitCallbackMaxMicros,
                       nanos);
      });
    }
  }

  // Leaving the loop: listening output first, then the inputs, the analysis and the beat
  // worker, then the file readers and the channels.
  void finish() {
    monitor_.reset();
    sources_.clear();
    mix_ = {};
    input_scratch_ = {};
    file_scratch_ = {};
    if (beat_worker_) beat_worker_->shutdown();
    beat_worker_.reset();
    files_.clear();
    config_.frame_sink = nullptr;
    // Assigning a fresh receiver closes the old channel: later sends return false and commands
    // still waiting are dropped.
    config_.commands = LiveCaptureCommandReceiver();
  }

  // Members are initialised in declaration order, and both `shared_` and `hooks_` are built from
  // `config_`, so it has to stay first. Being destroyed last, it also outlives the sources and the
  // monitor.
  LiveCaptureConfig config_;
  LiveCaptureShared& shared_;
  LiveCaptureHooks hooks_;

  std::vector<LiveFileInput> files_;
  std::vector<std::unique_ptr<CaptureSource>> sources_;
  std::unique_ptr<MonitorOutput> monitor_;
  std::unique_ptr<LiveBeatWorker> beat_worker_;
  analysis::LiveAudioAnalyzer analyzer_ = analysis::create_live_audio_analyzer();
  LiveBeatControls controls_;
  bool last_grid_flag_ = false;
  double transport_secs_ = 0.0;
  bool transport_playing_ = false;
  Clock::time_point last_tick_;
  double sample_carry_ = 0.0;
  std::vector<float> mix_;
  std::vector<float> input_scratch_;
  std::vector<float> file_scratch_;
  std::vector<live_tempo::ModelBeat> model_beats_;
  std::optional<Clock::time_point> last_emit_;
  bool discontinuity_logged_ = false;
};

}  // namespace

uint32_t advance_sample_clock(double& sample_carry, double elapsed_secs) {
  // From a carry of 0, 0.01001 s makes 441.441 samples due: 441 are returned and 0.441 is carried.
  // After a stall of 0.25 s, 11025 are due, 4410 are returned and the other 6615 are forgotten, so
  // the mix does not try to catch up.
  const double due = sample_carry + elapsed_secs * kCaptureSampleRate;
  const double whole = std::floor(due);
  sample_carry = due - std::trunc(due);
  if (!(whole > 0)) return 0;
  return whole >= kMaxIterationSamples ? kMaxIterationSamples : static_cast<uint32_t>(whole);
}

void run_live_audio_capture(LiveCaptureConfig config) {
  CaptureThread(std::move(config)).run();
}

}  // namespace quorvane::audio::capture
