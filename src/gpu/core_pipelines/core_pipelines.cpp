#include "gpu/core_pipelines/core_pipelines.h"

#include "gpu/once_cell.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

namespace {

OnceCell<CorePipelinesOutcome>& core_cell() {
  static auto* cell = new OnceCell<CorePipelinesOutcome>();  // lives until the process ends
  return *cell;
}

}  // namespace

CorePipelinesOutcome build_core_pipelines(const GpuContext& context) {
  auto out = std::make_shared<CorePipelines>();
  auto per_pixel = build_per_pixel_pipelines(context);
  if (!per_pixel) return std::unexpected(std::move(per_pixel.error()));
  out->per_pixel = std::move(*per_pixel);
  auto scalar = build_scalar_blur_pipelines(context, "scalar_blur", "main");
  if (!scalar) return std::unexpected(std::move(scalar.error()));
  out->scalar_blur = std::move(*scalar);
  auto dir = build_scalar_blur_pipelines(context, "scalar_dir", "directional");
  if (!dir) return std::unexpected(std::move(dir.error()));
  out->scalar_dir = std::move(*dir);
  auto rgba = build_rgba_blur_pipelines(context);
  if (!rgba) return std::unexpected(std::move(rgba.error()));
  out->rgba_blur = std::move(*rgba);
  return std::shared_ptr<const CorePipelines>(std::move(out));
}

CorePipelinesOutcome shared_core_pipelines() {
  return core_cell().get_or_build([]() -> CorePipelinesOutcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto registry = shared_gpu_pipelines();
    if (!registry) return std::unexpected(registry.error());
    return build_core_pipelines(**context);
  });
}

}  // namespace quorvane::gpu
