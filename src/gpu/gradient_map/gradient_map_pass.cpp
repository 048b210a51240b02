#include "gpu/gradient_map/gradient_map_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/gradient_map/gradient_map.wgsl.inc"
    ;

constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage};

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_pipeline() {
  static OnceCell<std::expected<std::shared_ptr<const PassPipeline>, std::string>> cell;
  return cell.get_or_build([]() -> std::expected<std::shared_ptr<const PassPipeline>, std::string> {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_gradient_map_pipeline(**context);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
}

}  // namespace

std::expected<PassPipeline, std::string> build_gradient_map_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "gradient_map", kWgsl, "main", kBindings);
}

LayerBuffer encode_gradient_map_pass(const PassPipeline& record, const GpuContext& context,
                                     const GradientMapParams& params, const LayerBuffer& input,
                                     const std::array<uint32_t, 256>& table) {
  BufferHandle lut = make_storage_with(context, std::span<const uint32_t>(table), gpu_label("gradient_map", "lut"));
  return run_standalone_pass(context, record, "gradient_map", params, {input.get(), lut.get()}, params.width,
                             params.height);
}

std::expected<std::vector<uint8_t>, std::string> gpu_gradient_map(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const std::array<uint32_t, 256>& table,
                                                                  float strength, bool cutout) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  const uint64_t want = static_cast<uint64_t>(width) * height * 4;
  if (pixels.size() != want) {
    return std::unexpected("gpu_gradient_map: input " + std::to_string(pixels.size()) + " bytes does not match " +
                           std::to_string(width) + "x" + std::to_string(height) + " RGBA (" +
                           std::to_string(want) + " bytes)");
  }
  if (auto fits = check_frame_binding(**context, "gpu_gradient_map", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  BufferHandle in = make_gpu_buffer_with(**context, pixels, kLayerUsage, gpu_label("gradient_map", "in"));
  LayerBuffer input(std::move(in), frame_buffer_size(width, height));
  LayerBuffer out = encode_gradient_map_pass(**pipeline, **context, {width, height, strength, cutout ? 1u : 0u},
                                             input, table);
  auto bytes = download_layer_buffer(**context, out, out.size(), width, height);
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

std::expected<LayerBuffer, std::string> gradient_map_resident(const GradientMapParams& params,
                                                              const LayerBuffer& input,
                                                              const std::array<uint32_t, 256>& table) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  return encode_gradient_map_pass(**pipeline, **context, params, input, table);
}

}  // namespace quorvane::gpu
