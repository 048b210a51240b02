/*
 * Builds the surface-holdouts program and runs it as one standalone pass from the input layer to a
 * new one.
 */
#include "gpu/surface_holdouts/surface_holdouts_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/surface_holdouts/surface_holdouts.wgsl.inc"
    ;
}  // namespace

std::expected<PassPipeline, std::string> build_surface_holdouts_pipeline(
    const GpuContext& context) {
  return build_pass_pipeline(context, "surface_holdouts", kWgsl, "main", kFramePassBindings);
}

LayerBuffer encode_surface_holdouts(const PassPipeline& record, const GpuContext& context,
                                    const SurfaceHoldoutsParams& params, const LayerBuffer& input) {
  // The block's width and height also set the size of the pass, so they must be those of the input
  // layer.
  return run_standalone_pass(context, record, "surface_holdouts", params, {input.get()},
                             params.width, params.height);
}

}  // namespace quorvane::gpu
