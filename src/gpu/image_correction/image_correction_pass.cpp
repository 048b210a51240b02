#include "gpu/image_correction/image_correction_pass.h"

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

}  // namespace quorvane::gpu
