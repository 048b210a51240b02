/*
 * Maps a frame's colours through a table of float entries in one compute pass. The table is
 * uploaded anew on each encode call, while the pipeline is built through a static cell and shared
 * between callers.
 */
#include "gpu/lut/lut_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/lut/lut.wgsl.inc"
    ;
// Parameters, frame, table, output; the encode function lists just the two read buffers in the
// middle, in this order.
constexpr BindingKind kLutBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                        BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
}  // namespace

std::expected<PassPipeline, std::string> build_lut_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "lut", kWgsl, "main", kLutBindings);
}

LayerBuffer encode_lut_pass(const PassPipeline& pipeline, const GpuContext& context,
                            const LutPassParams& params, const LayerBuffer& input,
                            std::span<const float> entries) {
  // The floats are passed as raw bytes, 16 for each entry: a 3-D table with 33 steps a side has
  // 35,937 entries and takes 574,992 bytes.
  BufferHandle table = make_gpu_buffer_with(
      context,
      std::span(reinterpret_cast<const uint8_t*>(entries.data()), entries.size_bytes()),
      wgpu::BufferUsage::Storage, gpu_label("lut", "lut"));
  return run_standalone_pass(context, pipeline, "lut", params, {input.get(), table.get()},
                             params.width, params.height);
}

std::expected<const PassPipeline*, std::string> shared_lut_pipeline() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_lut_pipeline(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  // A bare pointer leaves here while `got` is destroyed, so the result depends on the static cell
  // keeping its own share of the pipeline.
  return got->get();
}

}  // namespace quorvane::gpu
