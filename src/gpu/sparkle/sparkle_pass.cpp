/*
 * Uploads the sparkle list and its cell grid, then runs one standalone pass that reads them
 * together with the input layer. The group must be registered under the same name that the shared
 * lookup asks for, and the binding table must follow the order in which the pass hands over its
 * buffers.
 */
#include "gpu/sparkle/sparkle_pass.h"

#include <memory>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/sparkle/sparkle.wgsl.inc"
    ;
// In slot order: the parameter block, the input layer, the sparkle list, the cell ranges, the
// sparkle indices and the output.
constexpr BindingKind kSparkleBindings[] = {
    BindingKind::Uniform,     BindingKind::ReadStorage, BindingKind::ReadStorage,
    BindingKind::ReadStorage, BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
}  // namespace

void build_sparkle_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "sparkle", kWgsl, kSparkleBindings);
}

LayerBuffer encode_sparkle_pass(const PassPipeline& pipeline, const GpuContext& context,
                                const SparkleParams& params, const LayerBuffer& input,
                                std::span<const float> sparkles, std::span<const uint32_t> cells,
                                std::span<const uint32_t> cell_indices) {
  // The three tables are uploaded anew on each call. They must not be empty, because WebGPU
  // refuses a zero-sized binding.
  BufferHandle list = make_storage_with(context, sparkles, gpu_label("sparkle", "list"));
  BufferHandle offsets = make_storage_with(context, cells, gpu_label("sparkle", "cell_offsets"));
  BufferHandle indices =
      make_storage_with(context, cell_indices, gpu_label("sparkle", "cell_indices"));
  return run_standalone_pass(context, pipeline, "sparkle", params,
                             {input.get(), list.get(), offsets.get(), indices.get()}, params.width,
                             params.height);
}

std::expected<const PassPipeline*, std::string> shared_sparkle_pipeline() {
  auto got = registry_pass_pipeline("sparkle");
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the process-wide registry
}

}  // namespace quorvane::gpu
