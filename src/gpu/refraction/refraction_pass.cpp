/*
 * Registers the refraction program as a pipeline group, fetches it by the same name, and records
 * its dispatch into an encoder the caller owns. The caller submits, so the returned layer holds no
 * result until then.
 */
#include "gpu/refraction/refraction_pass.h"

#include <algorithm>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/refraction/refraction.wgsl.inc"
    ;
}  // namespace

void build_refraction_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "refraction", kWgsl, kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_refraction_pipeline() {
  return registry_pass_pipeline("refraction");
}

LayerBuffer encode_refraction(const PassPipeline& record, const GpuContext& context,
                              wgpu::WGPUCommandEncoder encoder, const RefractionParams& params,
                              const LayerBuffer& input) {
  const uint64_t out_size = frame_buffer_size(params.width, params.height);
  BufferHandle out = make_gpu_buffer(context, out_size, kLayerUsage, gpu_label("refraction", "out"));
  BufferHandle block = make_uniform(context, params, gpu_label("refraction", "params"));
  BindGroupHandle group = bind_buffers(context, record.layout.get(), gpu_label("refraction", "bg"),
                                       {block.get(), input.get(), out.get()});
  // Rounds up to whole workgroups of 64 lines: 64 lines give 1 group and 65 give 2. A count of 0
  // is raised to 1, so one group is still dispatched.
  const uint32_t groups = (std::max(params.n_lines, 1u) + 63) / 64;
  record_compute_pass(encoder, gpu_label("refraction", "pass"), record.pipeline.get(),
                      group.get(), groups, 1);
  return LayerBuffer(std::move(out), out_size);
}

}  // namespace quorvane::gpu
