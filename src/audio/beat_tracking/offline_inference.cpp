/*
 * Turns a whole beat spectrogram into decoded beats through one ONNX Runtime session that runs
 * share. A run takes the process-wide slot, loads a session if the slot is empty or holds another
 * model file, then walks the chunk starts backwards; each chunk is padded, inferred, checked and
 * copied into one activations vector, which is decoded at the end. The slot's guard lives until
 * decoding has returned, so the session must not be used outside that span. Failures travel
 * upwards as text in `std::expected`.
 */
#include "audio/beat_tracking/offline_inference.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "video/sidecar.h"

namespace quorvane::audio::beat_tracking {

namespace {

constexpr std::chrono::milliseconds kSlotRetry{10};

bool cancelled(const OfflineBeatJob& job) {
  return job.cancel_flag && job.cancel_flag->load(std::memory_order_acquire);
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The slot's guard once taken, or the cancellation or poison text.
std::expected<base::Poisonable<OfflineBeatModelSlot>::Guard, std::string> take_slot(
    const OfflineBeatJob& job) {
  for (;;) {
    if (cancelled(job)) return fail(kAudioAnalysisCancelledText);
    // An empty attempt leads to a sleep and another try. A filled one holds either the guard or
    // the poison text, and both leave the loop.
    if (auto attempt = offline_beat_model_slot().try_lock(kBeatModelLockPoisonedText)) {
      return std::move(*attempt);
    }
    std::this_thread::sleep_for(kSlotRetry);
  }
}

// The model's activations of one chunk written into `activations`.
std::expected<void, std::string> run_chunk(Ort::Session& session,
                                           std::span<const float> spectrogram, std::int64_t frames,
                                           std::int64_t start, std::vector<float>& activations) {
  const std::int64_t bands = kBeatSpectrogramBands;
  // The real frames are `first` up to `end`, with `left` and `right` zero rows around them. With
  // 3000 frames, start 1506 gives 1506, 3000, 0 and 6, so `length` is 1500; with 100 frames, start
  // -6 gives 0, 100, 6 and 6, so `length` is 112.
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  const std::int64_t end = std::min(frames, start + kOfflineChunkFrames);
  const std::int64_t left = std::max<std::int64_t>(-start, 0);
  const std::int64_t right =
      std::min(kBeatModelBorder, std::max<std::int64_t>(0, start + kOfflineChunkFrames - frames));
  const std::int64_t length = left + (end - first) + right;

  std::vector<float> input(static_cast<size_t>(length * bands), 0.0f);
  std::copy(spectrogram.begin() + first * bands, spectrogram.begin() + end * bands,
            input.begin() + left * bands);
  const std::array<std::int64_t, 3> shape{1, length, bands};
  std::vector<Ort::Value> outputs;
  try {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor refers to the memory of `input` without copying it, so `input` has to stay alive
    // and unresized until `Run` returns.
    auto tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(),
                                                  shape.size());
    // The inner handler adds the inference prefix to failures of `Run` alone; exceptions from the
    // other ONNX Runtime calls reach the outer handler and keep their bare text.
    try {
      outputs =
          session.Run(Ort::RunOptions{nullptr}, &kBeatInputName, &tensor, 1, &kBeatOutputName, 1);
    } catch (const Ort::Exception& e) {
      return std::unexpected(std::string(kBeatInferenceFailedPrefix) + e.what());
    }
    const auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
    const float* values = outputs[0].GetTensorData<float>();
    // The scan and the copy below read `length` values, so the shape has to be confirmed first.
    if (info.GetShape() != std::vector<std::int64_t>{1, length}) {
      return fail(kInvalidBeatPredictionsText);
    }
    if (!std::all_of(values, values + length, [](float v) { return std::isfinite(v); })) {
      return fail(kInvalidBeatPredictionsText);
    }
    std::copy(values + kBeatModelBorder, values + length - kBeatModelBorder,
              activations.begin() + (start + kBeatModelBorder));
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace

base::Poisonable<OfflineBeatModelSlot>& offline_beat_model_slot() {
  static base::Poisonable<OfflineBeatModelSlot> slot;
  return slot;
}

std::vector<std::int64_t> offline_chunk_starts(std::int64_t frames) {
  std::vector<std::int64_t> starts;
  for (std::int64_t s = -kBeatModelBorder; s < frames - kBeatModelBorder; s += kOfflineChunkStep) {
    starts.push_back(s);
  }
  // With 3000 frames the loop yields -6, 1482 and 2970, and the last becomes 1506, whose kept
  // output covers frames 1512 to 2999. No frames give an empty list, which the condition also
  // keeps away from `back()`.
  if (frames > kOfflineChunkStep) starts.back() = frames - (kOfflineChunkFrames - kBeatModelBorder);
  return starts;
}

std::expected<std::vector<float>, std::string> offline_beat_activations(
    Ort::Session& session, const OfflineBeatJob& job, std::span<const float> spectrogram) {
  const auto frames = static_cast<std::int64_t>(spectrogram.size()) / kBeatSpectrogramBands;
  const std::vector<std::int64_t> starts = offline_chunk_starts(frames);
  std::vector<float> activations(static_cast<size_t>(frames),
                                 -std::numeric_limits<float>::infinity());
  size_t done = 0;
  for (auto s = starts.rbegin(); s != starts.rend(); ++s) {
    if (cancelled(job)) return fail(kAudioAnalysisCancelledText);
    if (auto ran = run_chunk(session, spectrogram, frames, *s, activations); !ran) {
      return std::unexpected(ran.error());
    }
    ++done;
    if (job.progress) {
      // With three chunks the reported fractions are about 0.497, 0.743 and 0.99; the range stops
      // short of 1 because decoding still follows.
      job.progress(job.media_path,
                   0.25 + 0.74 * (static_cast<double>(done) / static_cast<double>(starts.size())));
    }
  }
  if (cancelled(job)) return fail(kAudioAnalysisCancelledText);
  return activations;
}

std::expected<BeatTrackingResult, std::string> run_offline_beat_model(
    const OfflineBeatJob& job, const std::filesystem::path& model_path,
    std::span<const float> spectrogram, double duration_secs, MusicCategory category,
    std::string_view expected_digest) {
  auto slot = take_slot(job);
  if (!slot) return std::unexpected(slot.error());

  OfflineBeatModelSlot& held = **slot;
  if (!held.session || !held.model_path ||
      !video::same_path_components(*held.model_path, model_path)) {
    // The new session is loaded before the slot is touched, and session and path are then replaced
    // together, so the path describes the session that is held.
    auto session = load_beat_model_session(model_path, expected_digest, kOfflineBeatModelThreads);
    if (!session) return std::unexpected(session.error());
    held.session = std::move(*session);
    held.model_path = model_path;
  }

  auto activations = offline_beat_activations(*held.session, job, spectrogram);
  if (!activations) return std::unexpected(activations.error());
  return decode_beat_activations(*activations, duration_secs, category);
}

}  // namespace quorvane::audio::beat_tracking
