/*
 * Paints gesture runs onto a layer as a chain of compute passes, where the output of one run
 * becomes the input of the next. The runs therefore have to be given in painting order. The
 * program is registered and looked up through the helpers shared with the compositor.
 */
#include "gpu/brush/brush_pass.h"

#include <memory>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/brush/brush.wgsl.inc"
    ;
// Params first, then the running image, the untouched base, dabs, cell offsets and cell indices,
// and the output last. The input list in encode_brush_pass follows the same order.
constexpr BindingKind kBrushBindings[] = {
    BindingKind::Uniform,     BindingKind::ReadStorage, BindingKind::ReadStorage,
    BindingKind::ReadStorage, BindingKind::ReadStorage, BindingKind::ReadStorage,
    BindingKind::ReadWriteStorage};
}  // namespace

void build_brush_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "brush", kWgsl, kBrushBindings);
}

LayerBuffer encode_brush_pass(const PassPipeline& pipeline, const GpuContext& context,
                              std::span<const GpuBrushRun> runs, const LayerBuffer& input) {
  // With no runs the loop is skipped and the result is the input layer, with no pass recorded.
  LayerBuffer current = input;
  for (const GpuBrushRun& run : runs) {
    BufferHandle dabs =
        make_storage_with(context, std::span<const float>(run.dabs), gpu_label("brush", "strokes"));
    BufferHandle offsets = make_storage_with(context, std::span<const uint32_t>(run.cell_offsets),
                                             gpu_label("brush", "cell_offsets"));
    BufferHandle indices = make_storage_with(context, std::span<const uint32_t>(run.cell_indices),
                                             gpu_label("brush", "cell_indices"));
    // For runs A, B and C the first two inputs are (input, input), (output of A, input) and
    // (output of B, input). The first run binds one buffer twice, which WebGPU allows because both
    // bindings are read-only.
    current = run_standalone_pass(context, pipeline, "brush", run.params,
                                  {current.get(), input.get(), dabs.get(), offsets.get(),
                                   indices.get()},
                                  run.params.width, run.params.height);
  }
  return current;
}

std::expected<const PassPipeline*, std::string> shared_brush_pipeline() {
  auto got = registry_pass_pipeline("brush");
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the process-wide registry
}

}  // namespace quorvane::gpu
