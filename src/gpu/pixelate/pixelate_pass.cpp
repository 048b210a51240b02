/*
 * Pixelates a layer by one of two routes chosen by the sample mode: a single centre pass, or a
 * block-mean pass whose output a fill pass then reads. Both routes first upload the per-axis cell
 * tables and share one binding layout; the pipelines are borrowed from the registry.
 */
#include "gpu/pixelate/pixelate_pass.h"

#include <memory>

#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/pixelate/pixelate.wgsl.inc"
    ;
// Order matters: parameters, pixels, x cells, y cells, then the output. encode_pixelate lists its
// buffers in this order for all three entries.
constexpr BindingKind kPixelateBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                             BindingKind::ReadStorage, BindingKind::ReadStorage,
                                             BindingKind::ReadWriteStorage};
constexpr std::string_view kPixelateEntries[] = {"centre", "mean_blocks", "mean_fill"};
}  // namespace

void build_pixelate_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "pixelate", kWgsl, kPixelateBindings, kPixelateEntries);
}

LayerBuffer encode_pixelate(const PixelatePipelines& pipelines, const GpuContext& context,
                            const PixelateParams& params, const LayerBuffer& input,
                            std::span<const uint32_t> x_cells, std::span<const uint32_t> y_cells) {
  BufferHandle xs = make_storage_with(context, x_cells, gpu_label("pixelate", "x_cells"));
  BufferHandle ys = make_storage_with(context, y_cells, gpu_label("pixelate", "y_cells"));
  // Any value other than 1 takes the mean route.
  if (params.sample_mode == 1) {
    return run_standalone_pass(context, *pipelines.centre, "pixelate.centre", params,
                               {input.get(), xs.get(), ys.get()}, params.width, params.height);
  }
  const LayerBuffer means =
      run_standalone_pass(context, *pipelines.mean_blocks, "pixelate.mean_blocks", params,
                          {input.get(), xs.get(), ys.get()}, params.width, params.height);
  // The means take the input's place in the first storage slot, so this pass does not see the
  // original pixels.
  return run_standalone_pass(context, *pipelines.mean_fill, "pixelate.mean_fill", params,
                             {means.get(), xs.get(), ys.get()}, params.width, params.height);
}

std::expected<PixelatePipelines, std::string> shared_pixelate_pipelines() {
  PixelatePipelines out;
  // Same order as kPixelateEntries, because the loop pairs the two by index.
  const PassPipeline** slots[] = {&out.centre, &out.mean_blocks, &out.mean_fill};
  for (size_t i = 0; i < std::size(slots); ++i) {
    auto got = registry_entry_pipeline("pixelate", kPixelateEntries[i]);
    if (!got) return std::unexpected(got.error());
    *slots[i] = got->get();  // kept alive by the process-wide registry
  }
  return out;
}

}  // namespace quorvane::gpu
