/*
 * Registers the text program, looks it up in the shared registry, and runs it as a standalone pass
 * that takes the frame and an uploaded text bitmap.
 */
#include "gpu/text/text_pass.h"

#include <memory>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/text/text.wgsl.inc"
    ;
// The two read-only slots are filled in the order encode_text passes its buffers: the input frame
// first, then the bitmap. Changing one order means changing the other and the shader.
constexpr BindingKind kTextBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                         BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
}  // namespace

void build_text_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "text", kWgsl, kTextBindings);
}

LayerBuffer encode_text(const PassPipeline& pipeline, const GpuContext& context,
                        const TextParams& params, const LayerBuffer& input,
                        std::span<const uint32_t> bitmap) {
  // The bitmap is uploaded again on each call; nothing is cached between frames.
  BufferHandle layout = make_storage_with(context, bitmap, gpu_label("text", "bitmap"));
  return run_standalone_pass(context, pipeline, "text", params, {input.get(), layout.get()},
                             params.width, params.height);
}

std::expected<const PassPipeline*, std::string> shared_text_pipeline() {
  auto got = registry_pass_pipeline("text");
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the process-wide registry
}

}  // namespace quorvane::gpu
