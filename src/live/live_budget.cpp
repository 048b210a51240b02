/*
 * Answers whether the GPU can carry a live run, as success or an error text. The checks reach the
 * GPU only through the two callbacks in `LiveGpuResults`, so a caller can supply other results.
 */
#include "live/live_budget.h"

#include "gpu/context/gpu_context.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::live {

LiveGpuResults shared_live_gpu_results() {
  LiveGpuResults gpu;
  // Nothing is created here; the shared context is asked for when a check calls this.
  gpu.device = []() -> std::expected<renderer::ResidentDeviceLimits, std::string> {
    auto context = gpu::shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    return renderer::resident_device_limits(**context);
  };
  gpu.pipelines = []() -> std::expected<void, std::string> {
    auto pipelines = gpu::shared_gpu_pipelines();
    if (!pipelines) return std::unexpected(pipelines.error());
    return {};
  };
  return gpu;
}

std::expected<void, std::string> check_resident_temporal_budget(
    std::span<const renderer::TemporalSite> sites, const LiveGpuResults& gpu) {
  // Both callbacks run even when `sites` is empty.
  auto total = renderer::check_resident_temporal_budget(sites, gpu.device(), gpu.pipelines());
  if (!total) return std::unexpected(std::move(total.error()));
  return {};
}

std::expected<void, std::string> check_resident_video_compositor(const LiveGpuResults& gpu) {
  // Asked first, so a context failure is reported under its own prefix and the pipelines are not
  // touched.
  if (auto device = gpu.device(); !device) {
    return std::unexpected(std::string(kGpuContextInitFailed) + device.error());
  }
  if (auto pipelines = gpu.pipelines(); !pipelines) {
    return std::unexpected(std::string(kGpuVideoCompositorInitFailed) + pipelines.error());
  }
  return {};
}

}  // namespace quorvane::live
