/*
 * Finds beats in the newest live audio on a background thread. `push_and_maybe_submit` keeps a
 * ring of samples and, when a job is due, claims `busy` and sends a copy of the ring through
 * `Shared`. There `run_live_beat_model` receives it, has `run_live_beat_job` turn it into beats,
 * stores the outcome in the result slot and only then releases `busy`; `take_result` empties the
 * slot. A failure travels as text in the outcome and does not end the worker loop. The ring and
 * its counters have no lock, so feeding and `shutdown` must stay on one thread.
 */
#include "audio/live_beat_model/live_beat_model.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <system_error>
#include <utility>

#include <onnxruntime_cxx_api.h>

#include "audio/beat_spectrogram/beat_spectrogram.h"
#include "audio/beat_tracking/beat_decoding.h"
#include "audio/beat_tracking/beat_model.h"

namespace quorvane::audio::live_beat_model {

namespace {

constexpr std::size_t kBands = beat_spectrogram::mel_band_count;

// Whether at least 3 consecutive frame pairs (t, t + 1), t from 3 to F - 5, change by a mean
// absolute difference above 0.02 over their 128 values.
bool spectrum_changes(std::span<const float> values, std::size_t frames) {
  // Ten frames are the fewest that can pass: t is then 3, 4 and 5, and all three pairs must
  // change.
  if (frames < 9) return false;
  std::size_t changing = 0;
  // Written as t + 5 <= frames because the values are unsigned and frames - 5 could wrap for a
  // small count.
  for (std::size_t t = 3; t + 5 <= frames; ++t) {
    const float* a = values.data() + t * kBands;
    const float* b = a + kBands;
    float sum = 0.0f;
    for (std::size_t i = 0; i < kBands; ++i) sum += std::fabs(a[i] - b[i]);
    // `changing` is not reset by a quiet pair, so the changing pairs may lie apart. A NaN sum
    // compares false and does not count.
    if (sum * (1.0f / static_cast<float>(kBands)) > kFrameChangeThreshold &&
        ++changing >= kChangingFramePairsNeeded) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Copies of the returned function share one session through the `shared_ptr`. Nothing here locks
// it, so calls must not overlap.
LiveBeatModelRun live_beat_model_run(std::filesystem::path model_path,
                                     std::string expected_digest) {
  // The session belongs to the worker thread; the run is called from it alone.
  auto session = std::make_shared<beat_tracking::BeatModelSession>();
  return
      [session, model_path = std::move(model_path), expected_digest = std::move(expected_digest)](
          std::span<const float> input,
          std::int64_t frames) -> std::expected<LiveBeatPredictions, std::string> {
        if (!*session) {
          auto loaded = beat_tracking::load_beat_model_session(
              model_path, expected_digest, beat_tracking::kLiveBeatModelThreads);
          if (!loaded) return std::unexpected(std::move(loaded.error()));
          *session = std::move(*loaded);
        }
        std::optional<Ort::Value> tensor;
        try {
          const std::array<std::int64_t, 3> shape{1, frames, beat_tracking::kBeatSpectrogramBands};
          const Ort::MemoryInfo memory =
              Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
          // The tensor borrows the memory of `input` instead of copying it, so `input` has to stay
          // alive and unchanged until `Run` returns. The cast is there because the call takes a
          // non-const pointer.
          tensor.emplace(Ort::Value::CreateTensor<float>(memory, const_cast<float*>(input.data()),
                                                         input.size(), shape.data(), shape.size()));
        } catch (const Ort::Exception& e) {
          return std::unexpected(std::string(e.what()));
        }
        std::vector<Ort::Value> outputs;
        try {
          const char* input_names[] = {beat_tracking::kBeatInputName};
          const char* output_names[] = {beat_tracking::kBeatOutputName};
          outputs =
              (*session)->Run(Ort::RunOptions{nullptr}, input_names, &*tensor, 1, output_names, 1);
        } catch (const Ort::Exception& e) {
          return std::unexpected(std::string(kLiveBeatInferenceFailedPrefix) + e.what());
        }
        try {
          const Ort::TensorTypeAndShapeInfo info = outputs.at(0).GetTensorTypeAndShapeInfo();
          if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            return std::unexpected(std::string("the beat output is not a tensor of 32-bit floats"));
          }
          LiveBeatPredictions predictions;
          predictions.shape = info.GetShape();
          const float* data = outputs[0].GetTensorData<float>();
          // Copied out because `outputs` owns the data and is destroyed when this call returns.
          predictions.values.assign(data, data + info.GetElementCount());
          return predictions;
        } catch (const Ort::Exception& e) {
          return std::unexpected(std::string(e.what()));
        }
      };
}

LiveBeatOutcome run_live_beat_job(const LiveBeatJob& job, const LiveBeatModelRun& run) {
  beat_spectrogram::BeatSpectrogram analyser(kLiveBeatSampleRate);
  analyser.push(job.samples);
  const beat_spectrogram::BeatSpectrogramOutput spectrogram = std::move(analyser).finish();
  const std::size_t frames = spectrogram.values.size() / kBands;
  const LiveBeats none{{}, job.end_secs};
  // A NaN peak counts as silence too: nothing would come of such a window.
  if (!(spectrogram.peak >= kLiveBeatSilencePeak) ||
      spectrogram.values.size() < kFewestLiveBeatValues) {
    return none;
  }
  // Comes after the size test above, and before the input is built, so an unchanging spectrum
  // costs no inference.
  if (!spectrum_changes(spectrogram.values, frames)) return none;

  const auto border = static_cast<std::size_t>(kLiveBeatBorderFrames);
  // For 600 frames the model gets 612, with the first real value at index 6 x 128 = 768.
  const std::int64_t input_frames = static_cast<std::int64_t>(frames + 2 * border);
  std::vector<float> input(static_cast<std::size_t>(input_frames) * kBands, 0.0f);
  std::ranges::copy(spectrogram.values,
                    input.begin() + static_cast<std::ptrdiff_t>(border * kBands));

  auto predictions = run(input, input_frames);
  if (!predictions) return std::unexpected(std::move(predictions.error()));
  const std::vector<std::int64_t> expected_shape{1, input_frames};
  // The size is checked as well as the shape because the `subspan` below relies on it: a shorter
  // vector would be read past its end. One infinite or NaN value rejects the whole window.
  if (predictions->shape != expected_shape ||
      predictions->values.size() != static_cast<std::size_t>(input_frames) ||
      !std::ranges::all_of(predictions->values, [](float v) { return std::isfinite(v); })) {
    return std::unexpected(std::string(kInvalidLiveBeatPredictions));
  }

  // Drops the border again, so that logit 0 belongs to the first real frame and decoded times
  // count from the window's start.
  const std::span<const float> logits =
      std::span<const float>(predictions->values).subspan(border, frames);
  const double duration = spectrogram.duration_secs;
  beat_tracking::BeatTrackingResult decoded = beat_tracking::decode_beat_activations(
      logits, std::max(duration - kLiveBeatTailSecs, 0.0), job.category);
  // Moves times from the window's start to the capture clock. With an end at 20 s and a duration
  // of 12 s the shift is 8 s, and a beat at 3.5 s becomes 11.5 s.
  const double shift = job.end_secs - duration;
  for (analysis::Beat& beat : decoded.beats) beat.time += shift;
  return LiveBeats{std::move(decoded.beats), job.end_secs};
}

// ---- The worker and its thread ----

struct LiveBeatWorker::Shared {
  // The job channel of capacity 1.
  std::mutex channel_lock;
  std::condition_variable channel_ready;
  std::optional<LiveBeatJob> queued;
  bool sender_closed = false;
  bool receiver_gone = false;

  std::mutex result_lock;
  // Holds one result; a newer one replaces it if it was not taken.
  std::optional<LiveBeatResult> result_slot;

  std::atomic<bool> busy{false};
  std::atomic<bool> stop{false};

  // Sends without waiting; false when the channel is full or the worker has ended.
  bool try_send(LiveBeatJob& job) {
    const std::lock_guard lock(channel_lock);
    // Tested before the move, so a refused job is left intact with the caller.
    if (queued || receiver_gone) return false;
    queued.emplace(std::move(job));
    channel_ready.notify_one();
    return true;
  }

  // Waits for a job; nothing once the sender is gone and the channel is empty.
  std::optional<LiveBeatJob> receive() {
    std::unique_lock lock(channel_lock);
    channel_ready.wait(lock, [&] { return queued.has_value() || sender_closed; });
    std::optional<LiveBeatJob> job = std::exchange(queued, std::nullopt);
    // Set under the same lock that found the channel empty, so no later `try_send` can leave a job
    // that nobody would fetch.
    if (!job) receiver_gone = true;
    return job;
  }

  // The flag changes under the lock; otherwise the worker could test it, miss the notification and
  // then sleep for good.
  void close_sender() {
    const std::lock_guard lock(channel_lock);
    sender_closed = true;
    channel_ready.notify_one();
  }

  // Needed for the exit through `stop`, where `receive` has not marked the receiver as gone and a
  // job may still be queued.
  void end_receiver() {
    const std::lock_guard lock(channel_lock);
    receiver_gone = true;
    queued.reset();
  }
};

namespace {

void run_live_beat_model(const std::shared_ptr<LiveBeatWorker::Shared>& shared,
                         const LiveBeatModelRun& run) {
  while (std::optional<LiveBeatJob> job = shared->receive()) {
    // A job received after `stop` was set is dropped unrun; one already past this test runs to its
    // end.
    if (shared->stop.load()) break;
    LiveBeatResult result{job->category, run_live_beat_job(*job, run)};
    {
      const std::lock_guard lock(shared->result_lock);
      shared->result_slot = std::move(result);
    }
    // Must follow the publication: a capture thread that sees `busy` false can then rely on the
    // job's result having reached the slot.
    shared->busy.store(false);
    job.reset();
  }
  shared->end_receiver();
}

}  // namespace

std::expected<std::unique_ptr<LiveBeatWorker>, std::string> spawn_live_beat_worker(
    const std::filesystem::path& model_path) {
  return spawn_live_beat_worker(
      live_beat_model_run(model_path, std::string(beat_tracking::kLiveBeatModelDigest)));
}

std::expected<std::unique_ptr<LiveBeatWorker>, std::string> spawn_live_beat_worker(
    LiveBeatModelRun run) {
  auto shared = std::make_shared<LiveBeatWorker::Shared>();
  std::thread thread;
  try {
    // The thread holds its own reference to `shared`, so the channel and slot live as long as
    // either side uses them.
    thread = std::thread([shared, run = std::move(run)] {
      // The system keeps 15 characters of a thread's name.
      const std::string name = std::string(kLiveBeatThreadName).substr(0, 15);
      ::pthread_setname_np(::pthread_self(), name.c_str());
      run_live_beat_model(shared, run);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  return std::unique_ptr<LiveBeatWorker>(new LiveBeatWorker(std::move(shared), std::move(thread)));
}

LiveBeatWorker::LiveBeatWorker(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {
  // Allocated in full once, so feeding blocks never reallocates; `window_length_` tells how much
  // of it is real audio.
  window_.resize(kLiveBeatWindowSamples);
}

LiveBeatWorker::~LiveBeatWorker() {
  shutdown();
}

bool LiveBeatWorker::busy() const {
  return shared_->busy.load();
}

// Keeps `window_start_` below the capacity and `window_length_` at most equal to it. With start 0,
// length 529,000 and a block of 1,024, 824 old samples are dropped, 200 new ones go in at index
// 529,000 and the other 824 wrap to index 0, leaving start 824 and a full ring.
void LiveBeatWorker::append_to_window(std::span<const float> block) {
  if (block.size() >= kLiveBeatWindowSamples) {
    block = block.last(kLiveBeatWindowSamples);
    std::ranges::copy(block, window_.begin());
    window_start_ = 0;
    window_length_ = kLiveBeatWindowSamples;
    return;
  }
  const std::size_t dropped = (window_length_ + block.size() > kLiveBeatWindowSamples)
                                  ? window_length_ + block.size() - kLiveBeatWindowSamples
                                  : 0;
  window_start_ = (window_start_ + dropped) % kLiveBeatWindowSamples;
  window_length_ -= dropped;
  std::size_t at = (window_start_ + window_length_) % kLiveBeatWindowSamples;
  const std::size_t first = std::min(block.size(), kLiveBeatWindowSamples - at);
  std::copy_n(block.begin(), first, window_.begin() + static_cast<std::ptrdiff_t>(at));
  std::ranges::copy(block.subspan(first), window_.begin());
  window_length_ += block.size();
}

// Joins the ring's two pieces: with start 824 and a full ring, 528,376 samples up to the end, then
// 824 from the front.
std::vector<float> LiveBeatWorker::window_oldest_first() const {
  std::vector<float> samples(window_length_);
  const std::size_t first = std::min(window_length_, kLiveBeatWindowSamples - window_start_);
  const auto begin = window_.begin() + static_cast<std::ptrdiff_t>(window_start_);
  std::copy_n(begin, first, samples.begin());
  std::copy_n(window_.begin(), window_length_ - first,
              samples.begin() + static_cast<std::ptrdiff_t>(first));
  return samples;
}

void LiveBeatWorker::push_and_maybe_submit(std::span<const float> block, bool enabled,
                                           effects::MusicCategory category) {
  if (!sender_open_) return;  // shut down: the window is released
  // Counted even while disabled, because this total is the capture clock that beat times refer to.
  total_mixed_ += block.size();
  append_to_window(block);
  if (!enabled || total_mixed_ < next_beat_job_at_) return;
  // Stays the last test: once the swap has set the flag, only the worker or the failed send below
  // clears it.
  if (shared_->busy.exchange(true)) return;  // one in flight: a later block tries again
  // Spacing counts from the actual start, so late jobs do not pile up. With blocks of 1,024 the
  // first job starts at 133,120 samples and the next is due at 177,220.
  next_beat_job_at_ = total_mixed_ + kLiveBeatJobSpacing;
  LiveBeatJob job{window_oldest_first(), static_cast<double>(total_mixed_) / kLiveBeatSampleRate,
                  category};
  // Without a job in the channel the worker would never clear the flag, and no further job could
  // start.
  if (!shared_->try_send(job)) shared_->busy.store(false);
}

std::optional<LiveBeatOutcome> LiveBeatWorker::take_result(bool enabled,
                                                           effects::MusicCategory category) {
  std::optional<LiveBeatResult> result;
  {
    const std::lock_guard lock(shared_->result_lock);
    // Emptied before the tests, so a result for another category cannot surface later when that
    // category is chosen again.
    result = std::exchange(shared_->result_slot, std::nullopt);
  }
  if (!result || !enabled || result->category != category) return std::nullopt;
  return std::move(result->outcome);
}

// May be called repeatedly, as the destructor does after an explicit call. `stop` is set before
// the channel closes, so a worker woken by the closing already sees it. The join blocks the caller
// until a running job ends.
void LiveBeatWorker::shutdown() {
  if (sender_open_) {
    shared_->stop.store(true);
    shared_->close_sender();
    sender_open_ = false;
  }
  if (thread_.joinable()) thread_.join();
  window_.clear();
  window_.shrink_to_fit();
  window_start_ = 0;
  window_length_ = 0;
}

}  // namespace quorvane::audio::live_beat_model
