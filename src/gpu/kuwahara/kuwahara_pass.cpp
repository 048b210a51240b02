#include "gpu/kuwahara/kuwahara_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/kuwahara/kuwahara.wgsl.inc"
    ;
constexpr BindingKind kThreeBufferBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                                BindingKind::ReadStorage,
                                                BindingKind::ReadWriteStorage};
}  // namespace

std::expected<KuwaharaPipelines, std::string> build_kuwahara_pipelines(const GpuContext& context) {
  auto tensor =
      build_pass_pipeline(context, "kuwahara_tensor", kWgsl, "tensor", kFramePassBindings);
  if (!tensor) return std::unexpected(tensor.error());
  auto blur_h = build_pass_pipeline(context, "kuwahara_tensor.blur_h", kWgsl, "blur_h",
                                    kThreeBufferBindings);
  if (!blur_h) return std::unexpected(blur_h.error());
  auto blur_v = build_pass_pipeline(context, "kuwahara_tensor.blur_v", kWgsl, "blur_v",
                                    kThreeBufferBindings);
  if (!blur_v) return std::unexpected(blur_v.error());
  auto sectors = build_pass_pipeline(context, "kuwahara", kWgsl, "sectors", kThreeBufferBindings);
  if (!sectors) return std::unexpected(sectors.error());
  return KuwaharaPipelines{std::move(*tensor), std::move(*blur_h), std::move(*blur_v),
                           std::move(*sectors)};
}

LayerBuffer encode_kuwahara(const KuwaharaPipelines& pipelines, const GpuContext& context,
                            const KuwaharaParams& params, const LayerBuffer& input,
                            std::span<const float> weights) {
  // Three planes of W x H floats: an output "frame" three times as wide.
  const uint32_t planes_w = params.width * 3;
  LayerBuffer planes = run_standalone_pass(context, pipelines.tensor, "kuwahara_tensor", params,
                                           {input.get()}, planes_w, params.height);
  if (params.blur_radius > 0) {
    BufferHandle w = make_storage_with(context, weights, gpu_label("kuwahara_tensor", "weights"));
    const LayerBuffer across = run_standalone_pass(context, pipelines.blur_h,
                                                   "kuwahara_tensor.blur_h", params,
                                                   {planes.get(), w.get()}, planes_w, params.height);
    planes = run_standalone_pass(context, pipelines.blur_v, "kuwahara_tensor.blur_v", params,
                                 {across.get(), w.get()}, planes_w, params.height);
  }
  return run_standalone_pass(context, pipelines.sectors, "kuwahara", params,
                             {input.get(), planes.get()}, params.width, params.height);
}

std::expected<const KuwaharaPipelines*, std::string> shared_kuwahara_pipelines() {
  using Outcome = std::expected<std::shared_ptr<const KuwaharaPipelines>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_kuwahara_pipelines(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const KuwaharaPipelines>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

}  // namespace quorvane::gpu
