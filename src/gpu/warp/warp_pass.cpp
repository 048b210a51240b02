#include "gpu/warp/warp_pass.h"

#include "gpu/once_cell.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/warp/warp.wgsl.inc"
    ;
}  // namespace

std::expected<PassPipeline, std::string> build_warp_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "warp", with_per_pixel_block("warp", kWgsl), "main",
                             kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_warp_pipeline() {
  static OnceCell<std::expected<std::shared_ptr<const PassPipeline>, std::string>> cell;
  return cell.get_or_build([]() -> std::expected<std::shared_ptr<const PassPipeline>, std::string> {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_warp_pipeline(**context);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
}

LayerBuffer encode_warp_pass(const PassPipeline& record, const GpuContext& context,
                             std::span<const uint8_t> block, uint32_t width, uint32_t height,
                             const LayerBuffer& input) {
  return run_standalone_pass(context, record, "warp", block, {input.get()}, width, height);
}

std::expected<std::vector<uint8_t>, std::string> run_warp_kernel(std::span<const uint8_t> block,
                                                                 std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height) {
  if (static_cast<uint64_t>(width) * height * 4 != pixels.size()) {
    return std::unexpected("warp: input of " + std::to_string(pixels.size()) +
                           " bytes does not match " + std::to_string(width) + "x" +
                           std::to_string(height) + " RGBA");
  }
  if (block.size() != 160) return std::unexpected(std::string("warp: parameter block of 160 bytes expected"));
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_warp_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = check_frame_binding(**context, "warp", width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  LayerBuffer input = upload_layer_buffer(**context, pixels);
  LayerBuffer out = encode_warp_pass(**pipeline, **context, block, width, height, input);
  return read_back_layer_buffer(**context, out, out.size(), width, height);
}

}  // namespace quorvane::gpu
