/*
 * Takes an image's bytes through the GPU sonification programs: the programs come from a
 * process-wide cell, then the frame is uploaded, encoded and read back as bytes. A failure
 * reported on the way ends the run with its text and no partial frame.
 */
#include "effects/sonification/sonification_gpu.h"

#include <memory>

#include "gpu/layer/layer_buffer.h"
#include "gpu/once_cell.h"

namespace quorvane::effects::sonification {

using Outcome = std::expected<gpu::SonificationPipelines, std::string>;

const gpu::SonificationPipelines* sonification_pipelines(const gpu::GpuContext& ctx,
                                                         std::string* error) {
  static gpu::OnceCell<std::shared_ptr<const Outcome>> cell;
  // The whole outcome is stored, a refusal included, so later calls get the same error text
  // instead of a new build. The programs belong to the context of the first caller.
  const auto built = cell.get_or_build(
      [&] { return std::make_shared<const Outcome>(gpu::build_sonification_pipelines(ctx)); });
  if (!*built) {
    if (error != nullptr) *error = built->error();
    return nullptr;
  }
  return &**built;  // kept alive by the cell
}

std::expected<std::vector<uint8_t>, std::string> run_sonification_scan(
    const gpu::GpuContext& ctx, const gpu::SonificationGpuParams& block,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  std::string error;
  const gpu::SonificationPipelines* pipelines = sonification_pipelines(ctx, &error);
  if (pipelines == nullptr) return std::unexpected(std::move(error));
  if (auto fits = gpu::check_frame_binding(ctx, "gpu_sonification_image", width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  gpu::LayerBuffer out = gpu::encode_sonification(*pipelines, ctx, block, width, height,
                                                  gpu::upload_layer_buffer(ctx, pixels));
  return gpu::read_back_layer_buffer(ctx, out, out.size(), width, height);
}

}  // namespace quorvane::effects::sonification
