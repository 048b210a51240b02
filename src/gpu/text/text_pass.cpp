#include "gpu/text/text_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/text/text.wgsl.inc"
    ;
constexpr BindingKind kTextBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                         BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
}  // namespace

std::expected<PassPipeline, std::string> build_text_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "text", kWgsl, "main", kTextBindings);
}

LayerBuffer encode_text(const PassPipeline& pipeline, const GpuContext& context,
                        const TextParams& params, const LayerBuffer& input,
                        std::span<const uint32_t> bitmap) {
  BufferHandle layout = make_storage_with(context, bitmap, gpu_label("text", "bitmap"));
  return run_standalone_pass(context, pipeline, "text", params, {input.get(), layout.get()},
                             params.width, params.height);
}

std::expected<const PassPipeline*, std::string> shared_text_pipeline() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_text_pipeline(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

}  // namespace quorvane::gpu
