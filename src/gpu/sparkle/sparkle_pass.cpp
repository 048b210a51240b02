#include "gpu/sparkle/sparkle_pass.h"

#include <mutex>
#include <optional>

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
  static std::once_flag once;
  static std::optional<PassPipeline> pipeline;
  static std::string error;
  std::call_once(once, [] {
    auto context = shared_gpu_context();
    if (!context) {
      error = context.error();
      return;
    }
    auto built = build_sparkle_pipeline(**context);
    if (!built) {
      error = built.error();
      return;
    }
    pipeline.emplace(std::move(*built));
  });
  if (!pipeline) return std::unexpected(error);
  return &*pipeline;
}

}  // namespace quorvane::gpu
