#include "gpu/pixelate/pixelate_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/pixelate/pixelate.wgsl.inc"
    ;
constexpr BindingKind kPixelateBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                             BindingKind::ReadStorage, BindingKind::ReadStorage,
                                             BindingKind::ReadWriteStorage};
}  // namespace

std::expected<PixelatePipelines, std::string> build_pixelate_pipelines(const GpuContext& context) {
  auto centre = build_pass_pipeline(context, "pixelate.centre", kWgsl, "centre", kPixelateBindings);
  if (!centre) return std::unexpected(centre.error());
  auto blocks =
      build_pass_pipeline(context, "pixelate.mean_blocks", kWgsl, "mean_blocks", kPixelateBindings);
  if (!blocks) return std::unexpected(blocks.error());
  auto fill =
      build_pass_pipeline(context, "pixelate.mean_fill", kWgsl, "mean_fill", kPixelateBindings);
  if (!fill) return std::unexpected(fill.error());
  return PixelatePipelines{std::move(*centre), std::move(*blocks), std::move(*fill)};
}

LayerBuffer encode_pixelate(const PixelatePipelines& pipelines, const GpuContext& context,
                            const PixelateParams& params, const LayerBuffer& input,
                            std::span<const uint32_t> x_cells, std::span<const uint32_t> y_cells) {
  BufferHandle xs = make_storage_with(context, x_cells, gpu_label("pixelate", "x_cells"));
  BufferHandle ys = make_storage_with(context, y_cells, gpu_label("pixelate", "y_cells"));
  if (params.sample_mode == 1) {
    return run_standalone_pass(context, pipelines.centre, "pixelate.centre", params,
                               {input.get(), xs.get(), ys.get()}, params.width, params.height);
  }
  const LayerBuffer means =
      run_standalone_pass(context, pipelines.mean_blocks, "pixelate.mean_blocks", params,
                          {input.get(), xs.get(), ys.get()}, params.width, params.height);
  return run_standalone_pass(context, pipelines.mean_fill, "pixelate.mean_fill", params,
                             {means.get(), xs.get(), ys.get()}, params.width, params.height);
}

std::expected<const PixelatePipelines*, std::string> shared_pixelate_pipelines() {
  using Outcome = std::expected<std::shared_ptr<const PixelatePipelines>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_pixelate_pipelines(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PixelatePipelines>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

}  // namespace quorvane::gpu
