/*
 * Multiplies a layer's alpha by a byte mask in one compute pass. The pipeline is registered under
 * "alpha_mask" and fetched from the registry by that same name. The encode call then uploads the
 * mask, allocates the output and records the pass into the caller's encoder, so nothing is
 * submitted here.
 */
#include "gpu/resident/alpha_mask_pass.h"

#include <vector>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/resident/alpha_mask.wgsl.inc"
    ;
// Binding order: params, layer, output, mask. The buffer list in encode_alpha_mask_pass has to
// keep it.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadStorage};
// The two pad words bring the uniform block to 16 bytes.
struct AlphaMaskParams {
  uint32_t width = 0, height = 0, _pad0 = 0, _pad1 = 0;
};
}  // namespace

void build_alpha_mask_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "alpha_mask", kWgsl, kBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_alpha_mask_pipeline() {
  return registry_pass_pipeline("alpha_mask");
}

LayerBuffer encode_alpha_mask_pass(const PassPipeline& pipeline, const GpuContext& context,
                                   wgpu::WGPUCommandEncoder encoder, const LayerBuffer& layer,
                                   uint32_t width, uint32_t height, std::span<const uint8_t> mask) {
  // WGSL storage has no byte type, so each mask byte is widened to its own 32-bit word: 0, 128,
  // 255 become the words 0, 128, 255.
  const std::vector<uint32_t> words(mask.begin(), mask.end());
  BufferHandle values =
      make_storage_with(context, std::span<const uint32_t>(words), gpu_label("alpha_mask", "mask"));
  const uint64_t size = frame_buffer_size(width, height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label("alpha_mask", "out")), size);
  BufferHandle block = make_uniform(context, AlphaMaskParams{width, height},
                                    gpu_label("alpha_mask", "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label("alpha_mask", "bg"),
                                    {block.get(), layer.get(), out.get(), values.get()});
  record_compute_pass(encoder, gpu_label("alpha_mask", "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(width), workgroups_16(height));
  return out;
}

}  // namespace quorvane::gpu
