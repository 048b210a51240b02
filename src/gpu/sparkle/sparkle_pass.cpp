#include "gpu/sparkle/sparkle_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/sparkle/sparkle.wgsl.inc"
    ;
constexpr BindingKind kSparkleBindings[] = {
    BindingKind::Uniform,     BindingKind::ReadStorage, BindingKind::ReadStorage,
    BindingKind::ReadStorage, BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
}  // namespace

std::expected<PassPipeline, std::string> build_sparkle_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "sparkle", kWgsl, "main", kSparkleBindings);
}

LayerBuffer encode_sparkle_pass(const PassPipeline& pipeline, const GpuContext& context,
                                const SparkleParams& params, const LayerBuffer& input,
                                std::span<const float> sparkles, std::span<const uint32_t> cells,
                                std::span<const uint32_t> cell_indices) {
  BufferHandle list = make_storage_with(context, sparkles, gpu_label("sparkle", "list"));
  BufferHandle offsets = make_storage_with(context, cells, gpu_label("sparkle", "cell_offsets"));
  BufferHandle indices =
      make_storage_with(context, cell_indices, gpu_label("sparkle", "cell_indices"));
  return run_standalone_pass(context, pipeline, "sparkle", params,
                             {input.get(), list.get(), offsets.get(), indices.get()}, params.width,
                             params.height);
}

std::expected<const PassPipeline*, std::string> shared_sparkle_pipeline() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_sparkle_pipeline(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

}  // namespace quorvane::gpu
