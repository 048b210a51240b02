#include "gpu/pixel_stretch/pixel_stretch_pass.h"

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/pixel_stretch/pixel_stretch.wgsl.inc"
    ;
}  // namespace

std::expected<PassPipeline, std::string> build_pixel_stretch_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "pixel_stretch", kWgsl, "main", kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_pixel_stretch_pipeline() {
  static OnceCell<std::expected<std::shared_ptr<const PassPipeline>, std::string>> cell;
  return cell.get_or_build([]() -> std::expected<std::shared_ptr<const PassPipeline>, std::string> {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_pixel_stretch_pipeline(**context);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
}

LayerBuffer encode_pixel_stretch(const PassPipeline& record, const GpuContext& context,
                                 const PixelStretchParams& params, const LayerBuffer& input) {
  return run_standalone_pass(context, record, "pixel_stretch", params, {input.get()},
                             params.width, params.height);
}

}  // namespace quorvane::gpu
