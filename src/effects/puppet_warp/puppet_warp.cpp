#include "effects/puppet_warp/puppet_warp.h"

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/puppet_warp/puppet_warp_mesh.h"
#include "effects/runtime/module_frame.h"
#include "gpu/context/gpu_context.h"
#include "gpu/puppet_warp/puppet_warp_pass.h"

namespace quorvane::effects {

std::expected<std::vector<uint8_t>, std::string> apply_puppet_warp(std::span<const uint8_t> pixels,
                                                                   uint32_t width, uint32_t height,
                                                                   const PuppetWarpParameters& p) {
  if (pixels.size() != runtime::frame_length(width, height)) {
    return std::unexpected(std::string("Puppet Warp image data size mismatch"));
  }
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
  auto out = apply_puppet_warp(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

}  // namespace quorvane::effects
