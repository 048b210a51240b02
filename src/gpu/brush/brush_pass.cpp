#include "gpu/brush/brush_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/brush/brush.wgsl.inc"
    ;
constexpr BindingKind kBrushBindings[] = {
    BindingKind::Uniform,     BindingKind::ReadStorage, BindingKind::ReadStorage,
    BindingKind::ReadStorage, BindingKind::ReadStorage, BindingKind::ReadStorage,
    BindingKind::ReadWriteStorage};
}  // namespace

std::expected<PassPipeline, std::string> build_brush_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "brush", kWgsl, "main", kBrushBindings);
}

LayerBuffer encode_brush_pass(const PassPipeline& pipeline, const GpuContext& context,
                              std::span<const GpuBrushRun> runs, const LayerBuffer& input) {
  LayerBuffer current = input;
  for (const GpuBrushRun& run : runs) {
    BufferHandle dabs =
        make_storage_with(context, std::span<const float>(run.dabs), gpu_label("brush", "strokes"));
    BufferHandle offsets = make_storage_with(context, std::span<const uint32_t>(run.cell_offsets),
                                             gpu_label("brush", "cell_offsets"));
    BufferHandle indices = make_storage_with(context, std::span<const uint32_t>(run.cell_indices),
                                             gpu_label("brush", "cell_indices"));
    current = run_standalone_pass(context, pipeline, "brush", run.params,
                                  {current.get(), input.get(), dabs.get(), offsets.get(),
                                   indices.get()},
                                  run.params.width, run.params.height);
  }
  return current;
}

std::expected<const PassPipeline*, std::string> shared_brush_pipeline() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_brush_pipeline(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

}  // namespace quorvane::gpu
