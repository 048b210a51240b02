#include "gpu/warp/warp_pass.h"

#include "gpu/once_cell.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/warp/warp.wgsl.inc"
    ;
constexpr std::string_view kCommonWgsl =
#include "gpu/warp/warp_common.wgsl.inc"
    ;
constexpr std::string_view kDisplacementWgsl =
#include "gpu/warp/texture_displacement.wgsl.inc"
    ;

std::string with_common(std::string_view body) {
  return std::string(kCommonWgsl) + "\n" + std::string(body);
}

using PipelineOutcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;

PipelineOutcome build_shared(std::string_view stem, std::string_view wgsl) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto built = build_pass_pipeline(**context, stem, with_per_pixel_block(stem, with_common(wgsl)),
                                   "main", kFramePassBindings);
  if (!built) return std::unexpected(std::move(built.error()));
  return std::make_shared<const PassPipeline>(std::move(*built));
}

std::expected<std::vector<uint8_t>, std::string> run_block_pass(
    const PipelineOutcome& pipeline, std::string_view stem, std::span<const uint8_t> block,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  if (static_cast<uint64_t>(width) * height * 4 != pixels.size()) {
    return std::unexpected(std::string(stem) + ": input of " + std::to_string(pixels.size()) +
                           " bytes does not match " + std::to_string(width) + "x" +
                           std::to_string(height) + " RGBA");
  }
  if (block.size() != 160) {
    return std::unexpected(std::string(stem) + ": parameter block of 160 bytes expected");
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = check_frame_binding(**context, stem, width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  LayerBuffer input = upload_layer_buffer(**context, pixels);
  LayerBuffer out = run_standalone_pass(**context, **pipeline, stem, block, {input.get()}, width, height);
  return read_back_layer_buffer(**context, out, out.size(), width, height);
}

}  // namespace

std::expected<PassPipeline, std::string> build_warp_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "warp", with_per_pixel_block("warp", with_common(kWgsl)),
                             "main", kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_warp_pipeline() {
  static OnceCell<PipelineOutcome> cell;
  return cell.get_or_build([] { return build_shared("warp", kWgsl); });
}

std::expected<std::shared_ptr<const PassPipeline>, std::string>
shared_texture_displacement_pipeline() {
  static OnceCell<PipelineOutcome> cell;
  return cell.get_or_build([] { return build_shared("texture_displacement", kDisplacementWgsl); });
}

LayerBuffer encode_warp_pass(const PassPipeline& record, const GpuContext& context,
                             std::span<const uint8_t> block, uint32_t width, uint32_t height,
                             const LayerBuffer& input) {
  return run_standalone_pass(context, record, "warp", block, {input.get()}, width, height);
}

std::expected<std::vector<uint8_t>, std::string> run_warp_kernel(std::span<const uint8_t> block,
                                                                 std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height) {
  if (!gpu_context_available()) return std::unexpected(shared_gpu_context().error());
  return run_block_pass(shared_warp_pipeline(), "warp", block, pixels, width, height);
}

std::expected<std::vector<uint8_t>, std::string> run_texture_displacement_kernel(
    std::span<const uint8_t> block, std::span<const uint8_t> pixels, uint32_t width,
    uint32_t height) {
  if (!gpu_context_available()) return std::unexpected(shared_gpu_context().error());
  return run_block_pass(shared_texture_displacement_pipeline(), "texture_displacement", block,
                        pixels, width, height);
}

std::expected<std::vector<uint8_t>, std::string> run_directional_stretch_gather(
    const DirStretchParams& params, std::span<const uint8_t> pixels) {
  DirGatherParams block = params;
  block.mode = kDirGatherDirectionalStretch;
  return run_dir_gather(block, pixels);
}

}  // namespace quorvane::gpu
