#pragma once
// The two smart-mask models on disk: their manifests, where their folders are looked for and
// what the status commands report.
//
// A model folder ("models/birefnet", "models/efficientsam") is looked for first under the
// application's resource folder, then, in development builds only, under the source folder
// fixed at build time (a release build reads models from its installed resource folder
// alone); the first candidate that exists wins. Nothing is cached: every call reads and
// checks the manifest again, so a model installed while the program runs is found by the
// next request.
//
// Manifests are read by the JSON record engine: unknown members are ignored, a member given
// twice, a missing required member (the first in declaration order), a wrong type or text
// after the object make the manifest invalid with the reader's text (line and column).
// Beyond the reader, a manifest is invalid when a model input side (`inputWidth`,
// `inputHeight`, `maxInputDimension`) is above `kMaxModelInputSide`, or when a model file
// name is not a relative name inside the model folder (absolute, with a ".." part, empty);
// a named file that resolves outside the folder (through a link) or is not a regular file
// is refused as an invalid manifest too.
//
// The prompt model's `encoderSha256` and `decoderSha256`, when not empty, are checked when
// its sessions are built: the file is read once, its SHA-256 compared, and the session built
// from those very bytes (`read_checked_sam_model_file`). The status commands open no model
// file.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_store.h"
#include "json/record.h"

namespace quorvane::smart_mask {

namespace qj = quorvane::json;

class SmartMaskRuntime;
class SmartMaskSamRuntime;
class SmartMaskCancellations;

inline constexpr std::string_view kMatteModelId = "birefnet-lite-v1";
inline constexpr std::string_view kSamModelId = "efficientsam-ti-v1";
inline constexpr std::string_view kMatteModelFolder = "models/birefnet";
inline constexpr std::string_view kSamModelFolder = "models/efficientsam";
inline constexpr std::string_view kManifestFileName = "manifest.json";
// The largest model input side a manifest may ask for, in pixels.
inline constexpr uint32_t kMaxModelInputSide = 8192;

struct SmartMaskModelManifest {
  std::string id;
  std::string modelFile;
  uint32_t inputWidth = 0;
  uint32_t inputHeight = 0;
  std::string inputTensor = "input_image";
  std::string outputTensor = "output_image";
  std::string outputActivation = "sigmoid";
  std::array<float, 3> mean{};
  std::array<float, 3> std_dev{};  // the key "std"
  std::string source;
  std::string license;
};

struct SmartMaskSamModelManifest {
  std::string id;
  std::string encoderFile;
  std::string decoderFile;
  std::string imageInputTensor = "batched_images";
  std::string embeddingTensor = "image_embeddings";
  std::string pointCoordsTensor = "batched_point_coords";
  std::string pointLabelsTensor = "batched_point_labels";
  std::string origImageSizeTensor = "orig_im_size";
  std::string outputMasksTensor = "output_masks";
  std::string iouPredictionsTensor = "iou_predictions";
  uint32_t maxInputDimension = 1536;
  std::string encoderSha256;
  std::string decoderSha256;
  std::string baseRepository;
  std::string source;
  std::string license;
};

inline const auto& describe(qj::tag<SmartMaskModelManifest>) {
  using R = SmartMaskModelManifest;
  static const auto desc = qj::record<R>("SmartMaskModelManifest")
                               .field("id", &R::id).required()
                               .field("modelFile", &R::modelFile).required()
                               .field("inputWidth", &R::inputWidth).required()
                               .field("inputHeight", &R::inputHeight).required()
                               .field("inputTensor", &R::inputTensor)
                               .field("outputTensor", &R::outputTensor)
                               .field("outputActivation", &R::outputActivation)
                               .field("mean", &R::mean).required()
                               .field("std", &R::std_dev).required()
                               .field("source", &R::source)
                               .field("license", &R::license);
  return desc;
}

inline const auto& describe(qj::tag<SmartMaskSamModelManifest>) {
  using R = SmartMaskSamModelManifest;
  static const auto desc = qj::record<R>("SmartMaskSamModelManifest")
                               .field("id", &R::id).required()
                               .field("encoderFile", &R::encoderFile).required()
                               .field("decoderFile", &R::decoderFile).required()
                               .field("imageInputTensor", &R::imageInputTensor)
                               .field("embeddingTensor", &R::embeddingTensor)
                               .field("pointCoordsTensor", &R::pointCoordsTensor)
                               .field("pointLabelsTensor", &R::pointLabelsTensor)
                               .field("origImageSizeTensor", &R::origImageSizeTensor)
                               .field("outputMasksTensor", &R::outputMasksTensor)
                               .field("iouPredictionsTensor", &R::iouPredictionsTensor)
                               .field("maxInputDimension", &R::maxInputDimension)
                               .field("encoderSha256", &R::encoderSha256)
                               .field("decoderSha256", &R::decoderSha256)
                               .field("baseRepository", &R::baseRepository)
                               .field("source", &R::source)
                               .field("license", &R::license);
  return desc;
}

// Where model folders are looked for.
struct SmartMaskLocations {
  // The application's resource folder; none when the host cannot name one.
  std::optional<std::filesystem::path> resource_dir;
  // The development fallback: the source folder recorded at build time; none in a release
  // build.
  std::optional<std::filesystem::path> development_dir;
};

// The running editor's: the executable's folder as resource folder and, in a development
// build, the build's source folder.
SmartMaskLocations default_smart_mask_locations();

// The application handle of the smart-mask code: the locations and the managed states.
struct SmartMaskApp {
  SmartMaskLocations locations;
  std::shared_ptr<SmartMaskRuntime> runtime;
  std::shared_ptr<SmartMaskSamRuntime> sam_runtime;
  std::shared_ptr<SmartMaskCancellations> cancellations;
  assets::AssetStore assets;
};

// The editor's: default locations, the managed states and the managed asset store.
const SmartMaskApp& managed_smart_mask_app();
// Fresh states over the given locations and store (for tests and tools).
SmartMaskApp new_smart_mask_app(SmartMaskLocations locations, assets::AssetStore store);

// Resource candidate (when there is a resource folder), then the development candidate
// (when there is a development folder).
std::vector<std::filesystem::path> smart_mask_model_candidates(const SmartMaskApp& app,
                                                               std::string_view folder,
                                                               std::string_view file);

std::expected<SmartMaskModelManifest, std::string> load_smart_mask_manifest(const SmartMaskApp& app);
std::expected<SmartMaskSamModelManifest, std::string> load_smart_mask_sam_manifest(
    const SmartMaskApp& app);
std::expected<std::filesystem::path, std::string> resolve_smart_mask_model(
    const SmartMaskApp& app, const SmartMaskModelManifest& manifest);
std::expected<std::filesystem::path, std::string> resolve_smart_mask_sam_model_file(
    const SmartMaskApp& app, std::string_view file);
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string>
resolve_smart_mask_sam_model_files(const SmartMaskApp& app,
                                   const SmartMaskSamModelManifest& manifest);

// The bytes of a prompt-model file (`file` as the manifest names it, at `path`), checked
// against `sha256_hex` (64 hexadecimal digits, either case) when that is not empty:
// "SMART_MASK_SAM_MODEL:" + the read failure or the mismatch, naming the file.
std::expected<std::vector<uint8_t>, std::string> read_checked_sam_model_file(
    const std::filesystem::path& path, std::string_view file, std::string_view sha256_hex);

struct SmartMaskModelStatus {
  bool available = false;
  bool modelInstalled = false;
  std::string modelId;
  std::vector<std::string> providers;
  std::optional<std::string> modelPath;
  std::optional<std::string> message;
};

SmartMaskModelStatus smart_mask_status(const SmartMaskApp& app);
SmartMaskModelStatus smart_mask_sam_status(const SmartMaskApp& app);

}  // namespace quorvane::smart_mask
