/*
 * Builds the cross-hatching pipeline from its embedded shader and runs it as a standalone pass
 * from one layer buffer into a new one.
 */
#include "gpu/cross_hatching/cross_hatching_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/cross_hatching/cross_hatching.wgsl.inc"
    ;
}  // namespace

std::expected<PassPipeline, std::string> build_cross_hatching_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "cross_hatching", kWgsl, "main", kFramePassBindings);
}

// The output size comes from the parameter block itself, so shader and buffer work with the same
// width and height.
LayerBuffer encode_cross_hatching_pass(const PassPipeline& record, const GpuContext& context,
                                       const CrossHatchingParams& params,
                                       const LayerBuffer& input) {
  return run_standalone_pass(context, record, "cross_hatching", params, {input.get()},
                             params.width, params.height);
}

}  // namespace quorvane::gpu
