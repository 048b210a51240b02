/*
 * Runs the tile relief shader as a single pass over a frame, either buffer to buffer or from CPU
 * bytes to CPU bytes. The byte version chains the other functions: shared context, shared
 * pipeline, upload, encode, download.
 */
#include "gpu/tile_relief/tile_relief_pass.h"

#include "gpu/glass/glass_cells_pass.h"
#include "gpu/optics/single_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/tile_relief/tile_relief.wgsl.inc"
    ;
constexpr std::string_view kStem = "tile_relief";
}  // namespace

std::expected<PassPipeline, std::string> build_tile_relief_pipeline(const GpuContext& context) {
  return build_single_pass_program(context, kStem, with_tess_cells(kStem, kWgsl), {},
                                   kFramePassBindings);
}

std::expected<const PassPipeline*, std::string> shared_tile_relief_pipeline() {
  // The builder is passed as a template argument, so this program has its own instantiation, apart
  // from programs made by other builders.
  return shared_single_pass_program<&build_tile_relief_pipeline>();
}

LayerBuffer encode_tile_relief(const PassPipeline& pipeline, const GpuContext& context,
                               const PerPixelParams& block, const LayerBuffer& input) {
  return run_standalone_pass(context, pipeline, kStem, block, {input.get()}, block.width,
                             block.height);
}

std::expected<Bytes, std::string> run_tile_relief_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels) {
  // Tested before the context is requested, so an empty frame succeeds even on a machine without a
  // usable GPU.
  if (block.width == 0 || block.height == 0) return Bytes{};
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_tile_relief_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // Comes before the upload, so a frame too large to bind costs no transfer.
  if (auto fits = check_frame_binding(**context, "tile relief", block.width, block.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, pixels);
  const LayerBuffer out = encode_tile_relief(**pipeline, **context, block, input);
  return download_layer_buffer(**context, out, out.size(), block.width, block.height);
}

}  // namespace quorvane::gpu
