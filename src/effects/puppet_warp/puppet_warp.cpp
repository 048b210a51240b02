/*
 * Renders a pin-deformed mesh through the GPU, by two routes that share the mesh builder and the
 * pipeline. One takes pixels in memory and returns new ones; the other records the pass on a layer
 * buffer already on the GPU. Both arms parse the parameters and scale the mesh expansion before
 * any mesh is built, and both skip the GPU when no pin has an effect.
 */
#include "effects/puppet_warp/puppet_warp.h"

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/distortion/warp_resident.h"
#include "effects/puppet_warp/puppet_warp_mesh.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/context/gpu_context.h"
#include "gpu/puppet_warp/puppet_warp_pass.h"

namespace quorvane::effects {

std::expected<std::vector<uint8_t>, std::string> apply_puppet_warp(std::span<const uint8_t> pixels,
                                                                   uint32_t width, uint32_t height,
                                                                   const PuppetWarpParameters& p) {
  if (pixels.size() != runtime::frame_length(width, height)) {
    return std::unexpected(std::string("Puppet Warp image data size mismatch"));
  }
  // Empty when a side is under 2 pixels, there are no pins, or no pin moves or turns by more than
  // 1e-4. The mesh is built here, so cancellation is tested after that work and an unmoved frame
  // succeeds even when cancelled.
  auto inputs = puppet_warp_resident_params(p, width, height);
  if (!inputs) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  if (runtime::is_render_cancelled()) {
    return std::unexpected(runtime::render_cancelled_error("Puppet Warp cancelled"));
  }
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = gpu::shared_puppet_warp_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  const gpu::PuppetWarpPassParams block{inputs->params.width, inputs->params.height,
                                        inputs->params.triangle_count, inputs->params.bilinear};
  return gpu::run_puppet_warp_gpu(**pipeline, **context, block, inputs->triangles, pixels);
}

std::expected<CpuArmResult, std::string> run_puppet_warp_arm(const CpuArmCall& call) {
  auto params = parse_puppet_warp_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::puppet_warp, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  // Only the expansion is a length in pixels. Pins are fractions of the frame: restX 0.5 at width
  // 101 gives 50, at width 51 gives 25.
  params->meshExpansion *= runtime::pixel_length_factor(request.render_scale);
  auto out = apply_puppet_warp(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

ResidentResult run_puppet_warp_resident_arm(const ResidentArmCall& call) {
  auto params = parse_puppet_warp_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::puppet_warp, std::move(params.error())));
  }
  params->meshExpansion *= runtime::pixel_length_factor(call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context) return ResidentOutcome::not_resident();
  auto inputs = puppet_warp_resident_params(*params, w, h);
  // The count can be zero although a pin moved, because the mesh drops triangles with an area
  // below 1e-4.
  if (!inputs || inputs->params.triangle_count == 0) return ResidentOutcome::unchanged(input);
  auto pipeline = gpu::shared_puppet_warp_pipeline();
  // The pipeline's error text is dropped here, whereas apply_puppet_warp returns it.
  if (!pipeline) return ResidentOutcome::not_resident();
  const gpu::PuppetWarpPassParams block{w, h, inputs->params.triangle_count, inputs->params.bilinear};
  // The callback holds this function's locals by reference, so it must not run after the return.
  return record_warp_resident(call, w, h, [&](auto encoder) {
    return gpu::encode_puppet_warp(**pipeline, *call.gpu.context, encoder, block, inputs->triangles, *buffer);
  });
}

}  // namespace quorvane::effects
