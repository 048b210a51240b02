/*
 * Runs the smart-mask jobs as straight sequences of steps, each returning early with the failing
 * step's error text. The generate worker goes from base64 image to stored PNG in one call. The SAM
 * path is split: prepare leaves an image embedding in app.sam_runtime, and predict later finds it
 * by cache key and model id and turns the prompts into a mask. Predict therefore needs an earlier
 * successful prepare with the same key.
 */
#include "smart_mask/smart_mask_workers.h"

#include <chrono>
#include <ctime>

#include "assets/asset_import.h"
#include "logging/log.h"

namespace quorvane::smart_mask {

namespace {

// Takes the PNG bytes by value and moves them on to the asset store. The store's error gets the
// SMART_MASK_ASSET prefix, which tells a storage failure from the step errors the workers pass on
// unchanged.
std::expected<records::AssetMeta, std::string> store_matte_png(const SmartMaskApp& app,
                                                               std::vector<uint8_t> png,
                                                               std::string_view prefix) {
  auto meta = assets::store_asset_bytes(app.assets, std::move(png),
                                        smart_mask_asset_file_name(prefix));
  if (!meta) return std::unexpected("SMART_MASK_ASSET:AssetStore add failed: " + meta.error());
  return std::move(*meta);
}

}  // namespace

std::string smart_mask_result_json(const SmartMaskAssetResult& result) {
  return qj::to_text(result);
}

std::string smart_mask_prepare_result_json(const SmartMaskSamPrepareResult& result) {
  return qj::to_text(result);
}

// Neither this check nor check_sam_model_id is called by the workers below, so a caller has to
// make it before starting one.
std::expected<void, std::string> check_generate_model_id(std::string_view model_id) {
  if (model_id == kMatteModelId) return {};
  return std::unexpected("SMART_MASK_UNSUPPORTED:unknown Smart Mask model id " +
                         std::string(model_id));
}

std::expected<void, std::string> check_sam_model_id(std::string_view model_id) {
  if (model_id == kSamModelId) return {};
  return std::unexpected("SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id " +
                         std::string(model_id));
}

// The time has one-second resolution, so two calls with the same prefix within a second give the
// same name. For the epoch and the prefix smart-mask- the result is
// smart-mask-19700101-000000.png.
std::string smart_mask_asset_file_name(std::string_view prefix) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  // gmtime_r fills the local tm instead of the static one behind gmtime, so workers on several
  // threads cannot mix up their times.
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return std::string(prefix) + stamp + ".png";
}

std::expected<SmartMaskAssetResult, std::string> smart_mask_generate_worker(
    const SmartMaskGenerateRequest& request, const SmartMaskApp& app,
    const SmartMaskCancellationEntry* entry) {
  if (auto live = check_smart_mask_cancellation(entry); !live) return std::unexpected(live.error());
  auto manifest = load_smart_mask_manifest(app);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto model = resolve_smart_mask_model(app, *manifest);
  if (!model) return std::unexpected(std::move(model.error()));
  auto image = decode_smart_mask_image(request.imageB64);
  if (!image) return std::unexpected(std::move(image.error()));
  PreparedMatteInput input = prepare_matte_input(*image, *manifest);
  if (auto live = check_smart_mask_cancellation(entry); !live) return std::unexpected(live.error());
  // The values are moved into the run, so matte_output_to_mask below may rely only on the other
  // fields of input.
  auto output = run_smart_mask_matte(*app.runtime, *manifest, *model, std::move(input.values), entry);
  if (!output) return std::unexpected(std::move(output.error()));
  // Last point where a cancel takes effect; past it the mask is encoded and stored regardless of
  // the entry.
  if (auto live = check_smart_mask_cancellation(entry); !live) return std::unexpected(live.error());
  auto mask = matte_output_to_mask(*output, input, *manifest, image->width, image->height);
  if (!mask) return std::unexpected(std::move(mask.error()));
  auto png = encode_smart_mask_png(*mask);
  if (!png) return std::unexpected(std::move(png.error()));
  auto meta = store_matte_png(app, std::move(*png), "smart-mask-");
  if (!meta) return std::unexpected(std::move(meta.error()));
  QV_INFO(kSmartMaskLogTarget, "Smart Mask matte asset stored", {"model_id", manifest->id},
          {"asset_id", meta->assetId}, {"width", meta->width}, {"height", meta->height});
  // Braced initialisers run left to right, so assetId is copied before meta is moved from; the
  // order of these two matters.
  return SmartMaskAssetResult{meta->assetId, std::move(*meta), request.cacheKey, manifest->id};
}

std::expected<SmartMaskSamPrepareResult, std::string> smart_mask_sam_prepare_worker(
    const SmartMaskSamPrepareRequest& request, const SmartMaskApp& app,
    const SmartMaskCancellationEntry* entry) {
  return smart_mask_sam_prepare_worker_observed(request, app, entry, {});
}

std::expected<SmartMaskSamPrepareResult, std::string> smart_mask_sam_prepare_worker_observed(
    const SmartMaskSamPrepareRequest& request, const SmartMaskApp& app,
    const SmartMaskCancellationEntry* entry, const std::function<void()>& after_encoder_run) {
  if (auto live = check_smart_mask_cancellation(entry); !live) return std::unexpected(live.error());
  auto manifest = load_smart_mask_sam_manifest(app);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto files = resolve_smart_mask_sam_model_files(app, *manifest);
  if (!files) return std::unexpected(std::move(files.error()));
  auto image = decode_smart_mask_image(request.imageB64);
  if (!image) return std::unexpected(std::move(image.error()));
  // input carries the size the encoder works on, while image keeps the source size; both pairs go
  // into the embedding and the answer.
  const SamEncoderInput input = prepare_sam_encoder_input(*image, manifest->maxInputDimension);
  if (auto live = check_smart_mask_cancellation(entry); !live) return std::unexpected(live.error());
  auto embedding = encode_sam_image_embedding(*app.sam_runtime, *manifest, files->first,
                                              files->second, input, entry);
  if (!embedding) return std::unexpected(std::move(embedding.error()));
  // The plain prepare worker passes an empty std::function, and calling one would throw
  // std::bad_function_call.
  if (after_encoder_run) after_encoder_run();
  // Checked again after the encoder, so a preparation cancelled during the run does not put its
  // embedding into the runtime.
  if (auto live = check_smart_mask_cancellation(entry); !live) return std::unexpected(live.error());
  // Stored under the manifest's id, whereas predict looks up with the id from its request, so the
  // two must agree for the embedding to be found. The values sit behind a shared pointer to const,
  // so holders share one read-only buffer.
  app.sam_runtime->store_embedding(SmartMaskSamEmbedding{
      .cacheKey = request.cacheKey,
      .modelId = manifest->id,
      .dims = std::move(embedding->dims),
      .values = std::make_shared<const std::vector<float>>(std::move(embedding->values)),
      .width = input.width,
      .height = input.height,
      .sourceWidth = image->width,
      .sourceHeight = image->height});
  QV_INFO(kSmartMaskLogTarget, "Smart Mask SAM embedding prepared", {"model_id", manifest->id},
          {"width", input.width}, {"height", input.height}, {"source_width", image->width},
          {"source_height", image->height});
  return SmartMaskSamPrepareResult{request.cacheKey, manifest->id, input.width,
                                   input.height,     image->width, image->height};
}

std::expected<SmartMaskAssetResult, std::string> smart_mask_sam_predict_worker(
    const SmartMaskSamPredictRequest& request, const SmartMaskApp& app,
    const SmartMaskCancellationEntry* entry) {
  if (request.prompts.empty()) {
    return std::unexpected(std::string("SMART_MASK_SAM_PROMPTS:Pin selection needs at least one pin"));
  }
  if (auto live = check_smart_mask_cancellation(entry); !live) return std::unexpected(live.error());
  auto manifest = load_smart_mask_sam_manifest(app);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto files = resolve_smart_mask_sam_model_files(app, *manifest);
  if (!files) return std::unexpected(std::move(files.error()));
  // The encoder is not run from here: a miss ends the request, and the caller has to prepare under
  // this cacheKey first.
  auto embedding = app.sam_runtime->find_embedding(request.cacheKey, request.modelId);
  if (!embedding) {
    return std::unexpected(
        std::string("SMART_MASK_SAM_CACHE:SAM embedding is missing or out of date; prepare first"));
  }
  auto mask = decode_sam_mask(*app.sam_runtime, *manifest, files->first, files->second, *embedding,
                              request.prompts, entry);
  if (!mask) return std::unexpected(std::move(mask.error()));
  if (auto live = check_smart_mask_cancellation(entry); !live) return std::unexpected(live.error());
  // The predict request has no image, so the size comes from the embedding: a 4000x3000 source
  // passes 4000 and 3000 here, whatever size the encoder input had.
  auto matte = sam_mask_to_gray(*mask, embedding->sourceWidth, embedding->sourceHeight);
  if (!matte) return std::unexpected(std::move(matte.error()));
  auto png = encode_smart_mask_png(*matte);
  if (!png) return std::unexpected(std::move(png.error()));
  auto meta = store_matte_png(app, std::move(*png), "smart-mask-sam-");
  if (!meta) return std::unexpected(std::move(meta.error()));
  QV_INFO(kSmartMaskLogTarget, "Smart Mask SAM matte asset stored", {"model_id", manifest->id},
          {"asset_id", meta->assetId}, {"width", meta->width}, {"height", meta->height},
          {"prompts", request.prompts.size()});
  // The answer's cacheKey is the request's assetCacheKey; request.cacheKey only names the
  // embedding.
  return SmartMaskAssetResult{meta->assetId, std::move(*meta), request.assetCacheKey,
                              manifest->id};
}

}  // namespace quorvane::smart_mask
