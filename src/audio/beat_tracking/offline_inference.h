#pragma once
// The offline beat model over the whole beat spectrogram of one file.
//
// The model takes at most 1500 frames at a time, so the spectrogram is cut into chunks whose
// starts are -6, 1482, 2970 ... (1488 apart) while below T - 6, the last start moved to
// T - 1494 when T > 1488 so that the last chunk ends at frame T. Each chunk is zero-padded
// to the 6-frame border where it passes the ends of the spectrogram, and the outputs of its
// first and last 6 frames are dropped. Chunks run from the last to the first, each
// overwriting its frames, so where the moved last chunk overlaps its neighbour the earlier
// chunk's values remain. The activations then go to `decode_beat_activations`.
//
// One session per process lives in `OfflineBeatModelSlot`: loaded on the first run, kept for
// later runs of the same model file, replaced for another file. The slot's lock is held for
// the whole run (concurrent analyses take turns) and taken by attempts 10 ms apart, so a
// waiting run notices its cancel flag.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/beat_tracking/beat_decoding.h"
#include "audio/beat_tracking/beat_model.h"
#include "base/poisonable.h"

namespace quorvane::audio::beat_tracking {

inline constexpr std::int64_t kOfflineChunkFrames = 1500;
inline constexpr std::int64_t kOfflineChunkStep = kOfflineChunkFrames - 2 * kBeatModelBorder;
inline constexpr std::string_view kAudioAnalysisCancelledText = "audio analysis cancelled";
inline constexpr std::string_view kBeatModelLockPoisonedText = "Beat model session lock poisoned";
inline constexpr std::string_view kBeatInferenceFailedPrefix = "Beat inference failed: ";
inline constexpr std::string_view kInvalidBeatPredictionsText =
    "Beat model returned invalid predictions";

struct OfflineBeatModelSlot {
  std::optional<std::filesystem::path> model_path;  // none while empty
  BeatModelSession session;
};

// The process's slot, empty until the first run that reaches the model.
base::Poisonable<OfflineBeatModelSlot>& offline_beat_model_slot();

// What a run needs of its analysis. `progress` receives the media path and the fraction
// 0.25 + 0.74 x chunks done / chunks after each chunk (the analysis passes it on as
// "quorvane:audio-analysis-progress"; its failures are its own); it may be empty.
struct OfflineBeatJob {
  std::shared_ptr<const std::atomic<bool>> cancel_flag;  // may be null: never cancelled
  std::function<void(const std::string& media_path, double fraction)> progress;
  std::string media_path;
};

// The chunk starts for a spectrogram of `frames` frames, in ascending order.
std::vector<std::int64_t> offline_chunk_starts(std::int64_t frames);

// The model's activation of every frame of `spectrogram`, chunk by chunk from the last, with
// the progress after each chunk; the cancel flag is read before each chunk and after the last.
std::expected<std::vector<float>, std::string> offline_beat_activations(
    Ort::Session& session, const OfflineBeatJob& job, std::span<const float> spectrogram);

// Runs the model over `spectrogram` (frames x 128 values, frame after frame) and decodes the
// activations with `duration_secs` and `category`. Errors: "audio analysis cancelled", "Beat
// model session lock poisoned", the loading texts of `load_beat_model_session`, ONNX
// Runtime's text, "Beat inference failed: " + ONNX Runtime's text, "Beat model returned
// invalid predictions" (an output not [1, L] or not finite). A failed load leaves the slot as
// it was; other failures keep the loaded session for the next run.
std::expected<BeatTrackingResult, std::string> run_offline_beat_model(
    const OfflineBeatJob& job, const std::filesystem::path& model_path,
    std::span<const float> spectrogram, double duration_secs, MusicCategory category,
    std::string_view expected_digest = kOfflineBeatModelDigest);

}  // namespace quorvane::audio::beat_tracking
