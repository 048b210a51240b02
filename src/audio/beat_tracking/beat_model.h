#pragma once
// The beat model files and their loading.
//
// The folder "models/beat-this" in the resource folder holds the offline model
// "beat-this-final0.onnx" (run with 4 intra-op threads) and the live model
// "beat-this-small1.onnx" (1 thread). Before a file is used, the SHA-256 of its bytes, in
// lower-case hexadecimal, must equal the constant of that file byte for byte; the session is
// then made from the very bytes that were checked, in the process's one ONNX Runtime
// environment, on the CPU alone.
//
// Tensor contract of both models: input "spectrogram", float [1, T, 128] (T frames of the
// beat spectrogram, 50 a second); output "beat", float [1, T], one beat logit per frame. The
// first and last 6 frames of every input are context only: zeros where there is no audio,
// and their outputs are discarded.
//
// The shipped files are stand-ins made by tools/beat_models/make_beat_models.py. A trained
// model with the same contract replaces one by replacing the file and its constant below.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <onnxruntime_cxx_api.h>

#include "video/sidecar.h"

namespace quorvane::audio::beat_tracking {

inline constexpr std::string_view kBeatModelFolder = "models/beat-this";
inline constexpr std::string_view kOfflineBeatModelFile = "beat-this-final0.onnx";
inline constexpr std::string_view kLiveBeatModelFile = "beat-this-small1.onnx";
inline constexpr std::string_view kOfflineBeatModelDigest =
    "6ce5e52b90b7ee3d9cebd0342550acfffb8f9f68dc47d5493c5f6af4521a7597";
inline constexpr std::string_view kLiveBeatModelDigest =
    "a6cdf72cee748ef46613d1ebc737ea4ad2f96a54db5670e3d0ea7fe381f5e946";
inline constexpr std::uint32_t kOfflineBeatModelThreads = 4;
inline constexpr std::uint32_t kLiveBeatModelThreads = 1;

inline constexpr const char* kBeatInputName = "spectrogram";
inline constexpr const char* kBeatOutputName = "beat";
inline constexpr std::int64_t kBeatSpectrogramBands = 128;
inline constexpr double kBeatFramesPerSecond = 50.0;
inline constexpr std::int64_t kBeatModelBorder = 6;

inline constexpr std::string_view kBeatModelUnavailablePrefix = "Beat model unavailable: ";
inline constexpr std::string_view kBeatModelIntegrityText =
    "Beat model failed integrity verification";
inline constexpr std::string_view kBeatModelInitFailedPrefix = "Beat model initialization failed: ";
inline constexpr std::string_view kNoResourceFolderText = "the resource folder is unknown";

using BeatModelSession = std::unique_ptr<Ort::Session>;

// The resource folder joined with "models/beat-this"; `kNoResourceFolderText` without one.
std::expected<std::filesystem::path, std::string> beat_model_dir(
    const video::SidecarLocations& locations);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_lower_hex(std::string_view bytes);

// Reads `model_path` once, checks its digest against `expected_digest` and makes a session
// from the checked bytes. Blocking, on the caller's thread; any thread, several at a time.
// Errors: "Beat model unavailable: " + the system's text (missing file, a folder ...),
// "Beat model failed integrity verification", ONNX Runtime's own text for a refused option,
// "Beat model initialization failed: " + ONNX Runtime's text. Nothing is kept on failure.
std::expected<BeatModelSession, std::string> load_beat_model_session(
    const std::filesystem::path& model_path, std::string_view expected_digest,
    std::uint32_t intra_op_threads);

}  // namespace quorvane::audio::beat_tracking
