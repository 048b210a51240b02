#pragma once
// The work of the three smart-mask commands, without the command framework: the request
// and answer records and the three blocking workers.
//
//   smart_mask_generate:     whole-image matte of an image -> PNG asset "smart-mask-<time>.png"
//   smart_mask_sam_prepare:  image embedding kept in SmartMaskSamRuntime under cacheKey
//   smart_mask_sam_predict:  matte from the kept embedding and point prompts -> PNG asset
//                            "smart-mask-sam-<time>.png"
//
// Each worker checks the request's cancellation entry between its steps; a failing step ends
// it with that step's text and stores nothing.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "smart_mask/smart_mask_inference.h"
#include "records/status_records.h"

namespace quorvane::smart_mask {

struct SmartMaskGenerateRequest {
  std::string modelId;
  std::string imageB64;
  std::string cacheKey;
  std::optional<uint64_t> requestId;
};

struct SmartMaskSamPrepareRequest {
  std::string modelId;
  std::string imageB64;
  std::string cacheKey;
  std::optional<uint64_t> requestId;
};

struct SmartMaskSamPredictRequest {
  std::string modelId;
  std::string cacheKey;
  std::string assetCacheKey;
  std::vector<SmartMaskSamPrompt> prompts;
  std::optional<uint64_t> requestId;
};

struct SmartMaskAssetResult {
  std::string assetId;
  records::AssetMeta assetMeta;
  std::string cacheKey;
  std::string modelId;
};

struct SmartMaskSamPrepareResult {
  std::string cacheKey;
  std::string modelId;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;
};

inline const auto& describe(qj::tag<SmartMaskGenerateRequest>) {
  using R = SmartMaskGenerateRequest;
  static const auto desc = qj::record<R>("SmartMaskGenerateRequest")
                               .field("modelId", &R::modelId).required()
                               .field("imageB64", &R::imageB64).required()
                               .field("cacheKey", &R::cacheKey).required()
                               .field("requestId", &R::requestId);
  return desc;
}

inline const auto& describe(qj::tag<SmartMaskSamPrepareRequest>) {
  using R = SmartMaskSamPrepareRequest;
  static const auto desc = qj::record<R>("SmartMaskSamPrepareRequest")
                               .field("modelId", &R::modelId).required()
                               .field("imageB64", &R::imageB64).required()
                               .field("cacheKey", &R::cacheKey).required()
                               .field("requestId", &R::requestId);
  return desc;
}

inline const auto& describe(qj::tag<SmartMaskSamPredictRequest>) {
  using R = SmartMaskSamPredictRequest;
  static const auto desc = qj::record<R>("SmartMaskSamPredictRequest")
                               .field("modelId", &R::modelId).required()
                               .field("cacheKey", &R::cacheKey).required()
                               .field("assetCacheKey", &R::assetCacheKey).required()
                               .field("prompts", &R::prompts).required()
                               .field("requestId", &R::requestId);
  return desc;
}

inline const auto& describe(qj::tag<SmartMaskAssetResult>) {
  using R = SmartMaskAssetResult;
  static const auto desc = qj::record<R>("SmartMaskAssetResult")
                               .field("assetId", &R::assetId)
                               .field("assetMeta", &R::assetMeta)
                               .field("cacheKey", &R::cacheKey)
                               .field("modelId", &R::modelId);
  return desc;
}

inline const auto& describe(qj::tag<SmartMaskSamPrepareResult>) {
  using R = SmartMaskSamPrepareResult;
  static const auto desc = qj::record<R>("SmartMaskSamPrepareResult")
                               .field("cacheKey", &R::cacheKey)
                               .field("modelId", &R::modelId)
                               .field("width", &R::width)
                               .field("height", &R::height)
                               .field("sourceWidth", &R::sourceWidth)
                               .field("sourceHeight", &R::sourceHeight);
  return desc;
}

std::string smart_mask_result_json(const SmartMaskAssetResult& result);
std::string smart_mask_prepare_result_json(const SmartMaskSamPrepareResult& result);

// Fails with "SMART_MASK_UNSUPPORTED:unknown Smart Mask model id <id>" /
// "SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id <id>" unless the id is the model's.
std::expected<void, std::string> check_generate_model_id(std::string_view model_id);
std::expected<void, std::string> check_sam_model_id(std::string_view model_id);

// The stored matte's file name: prefix + the UTC time "%Y%m%d-%H%M%S" + ".png".
std::string smart_mask_asset_file_name(std::string_view prefix);

std::expected<SmartMaskAssetResult, std::string> smart_mask_generate_worker(
    const SmartMaskGenerateRequest& request, const SmartMaskApp& app,
    const SmartMaskCancellationEntry* entry);
std::expected<SmartMaskSamPrepareResult, std::string> smart_mask_sam_prepare_worker(
    const SmartMaskSamPrepareRequest& request, const SmartMaskApp& app,
    const SmartMaskCancellationEntry* entry);
// The same, calling `after_encoder_run` between the encoder run and the last cancellation
// check (where tests cancel a preparation whose embedding is already computed).
std::expected<SmartMaskSamPrepareResult, std::string> smart_mask_sam_prepare_worker_observed(
    const SmartMaskSamPrepareRequest& request, const SmartMaskApp& app,
    const SmartMaskCancellationEntry* entry, const std::function<void()>& after_encoder_run);
std::expected<SmartMaskAssetResult, std::string> smart_mask_sam_predict_worker(
    const SmartMaskSamPredictRequest& request, const SmartMaskApp& app,
    const SmartMaskCancellationEntry* entry);

}  // namespace quorvane::smart_mask
