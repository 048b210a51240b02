/*
 * Runs one compute shader over a frame, reading the source buffer and writing a new output buffer
 * sized from the parameters. The group builder registers the pipeline under the stem, and the
 * shared lookup finds it again by the same stem. Both encode functions take that record: one
 * leaves submission to its caller, while the other hands encoder and submission to the common
 * standalone helper.
 */
#include "gpu/press/halftone_pass.h"

#include <memory>
#include <vector>

#include "gpu/compositor/compositor.h"
#include "gpu/optics/single_pass.h"
#include "gpu/press/press_program.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/press/halftone.wgsl.inc"
    ;
constexpr std::string_view kStem = "halftone";
}  // namespace

void build_halftone_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_single_pass_group(builder, registry, kStem, compose_packed_program(kStem, kWgsl),
                          kFramePassBindings);
}

std::expected<const PassPipeline*, std::string> shared_halftone_pipeline() {
  auto program = registry_pass_pipeline(kStem);
  if (!program) return std::unexpected(program.error());
  return program->get();  // held by the process-wide registry
}

LayerBuffer encode_halftone_pass(const PassPipeline& record, const GpuContext& context,
                                 wgpu::WGPUCommandEncoder encoder, const HalftoneParams& params,
                                 const LayerBuffer& input) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  // The buffers are listed in binding order: uniform block, source, output. `block` and `bg` are
  // released on return, before the caller has submitted; WebGPU keeps the resources alive that
  // recorded commands refer to.
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), out.get()});
  record_compute_pass(encoder, gpu_label(kStem, "pass"), record.pipeline.get(), bg.get(),
                      workgroups_16(params.width), workgroups_16(params.height));
  return out;
}

LayerBuffer encode_halftone(const PassPipeline& record, const GpuContext& context,
                            const HalftoneParams& params, const LayerBuffer& input) {
  return run_standalone_pass(context, record, kStem, params, {input.get()}, params.width,
                             params.height);
}

}  // namespace quorvane::gpu
