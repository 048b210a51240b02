#include "gpu/glass/glass_cells_pass.h"

#include "gpu/optics/single_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glass/glass_cells.wgsl.inc"
    ;
constexpr std::string_view kTessCells =
#include "gpu/glass/tess_cells.wgsl.inc"
    ;
constexpr std::string_view kStem = "glass_cells";
}  // namespace

std::string with_tess_cells(std::string_view name, std::string_view body) {
  std::string text(kTessCells);
  text += '\n';
  text += body;
  return with_packed_rgba(name, with_per_pixel_block(name, text));
}

std::expected<PassPipeline, std::string> build_glass_cells_pipeline(const GpuContext& context) {
  return build_single_pass_program(context, kStem, with_tess_cells(kStem, kWgsl), {},
                                   kFramePassBindings);
}

std::expected<const PassPipeline*, std::string> shared_glass_cells_pipeline() {
  return shared_single_pass_program<&build_glass_cells_pipeline>();
}

LayerBuffer encode_glass_cells(const PassPipeline& pipeline, const GpuContext& context,
                               const PerPixelParams& block, const LayerBuffer& input) {
  return run_standalone_pass(context, pipeline, kStem, block, {input.get()}, block.width,
                             block.height);
}

std::expected<Bytes, std::string> run_block_program(
    std::expected<const PassPipeline*, std::string> (*shared_pipeline)(), std::string_view stem,
    std::string_view label, const PerPixelParams& block, std::span<const uint8_t> pixels) {
  if (block.width == 0 || block.height == 0) return Bytes{};
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = check_frame_binding(**context, label, block.width, block.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, pixels);
  const LayerBuffer out = run_standalone_pass(**context, **pipeline, stem, block, {input.get()},
                                              block.width, block.height);
  return download_layer_buffer(**context, out, out.size(), block.width, block.height);
}

std::expected<Bytes, std::string> run_glass_cells_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels) {
  return run_block_program(&shared_glass_cells_pipeline, kStem, "glass cells", block, pixels);
}

}  // namespace quorvane::gpu
