/*
 * Records the image-correction shader over one frame, either as a standalone pass or into a
 * resident batch. The resident path takes its pipeline from the shared core set and finishes every
 * step that can return an error before it asks the batch for an encoder. It then records the pass
 * and counts it, leaving submission to the batch.
 */
#include "gpu/image_correction/image_correction_pass.h"

#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/image_correction/image_correction.wgsl.inc"
    ;
}  // namespace

std::expected<PassPipeline, std::string> build_image_correction_pipeline(
    const GpuContext& context) {
  return build_pass_pipeline(context, "image_correction", kWgsl, "main", kFramePassBindings);
}

LayerBuffer encode_image_correction(const PassPipeline& record, const GpuContext& context,
                                    const ImageCorrectionParams& params, const LayerBuffer& input) {
  return run_standalone_pass(context, record, "image_correction", params, {input.get()},
                             params.width, params.height);
}

std::expected<LayerBuffer, std::string> image_correction_resident(
    ResidentBatch& batch, const ImageCorrectionParams& params, const LayerBuffer& input) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto core = shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  // Has to stay ahead of resident_batch_encoder, which may open an encoder: a refused frame then
  // leaves the batch as it was, with no pass counted.
  if (auto fits = check_frame_binding(**context, "image_correction", params.width, params.height);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  LayerBuffer out = record_frame_pass(**context, resident_batch_encoder(**context, batch),
                                      (*core)->image_correction, "image_correction", params,
                                      {input.get()}, params.width, params.height);
  count_resident_pass(**context, batch);
  return out;
}

}  // namespace quorvane::gpu
