/*
 * Runs a single compute pass that works through scan lines instead of pixels, reading the input
 * layer and writing a new one of the same frame size. The pipeline is built as a registry row and
 * fetched from there before encoding.
 */
#include "gpu/glitch/sample_hold_pass.h"

#include <algorithm>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glitch/sample_hold.wgsl.inc"
    ;
constexpr std::string_view kStem = "sample_hold";
}  // namespace

void build_sample_hold_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, kStem, kWgsl, kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_sample_hold_pipeline() {
  return registry_pass_pipeline(kStem);
}

LayerBuffer encode_sample_hold(const PassPipeline& pipeline, const GpuContext& context,
                               const SampleHoldParams& params, const LayerBuffer& input) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  // Parameters, input, output: the order has to match the bindings the row was built with.
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  // 64 lines a group, rounded up, so 130 lines take 3 groups. A line count of zero is raised to 1
  // and still dispatches one group.
  const uint32_t groups = (std::max(params.n_lines, 1u) + 63) / 64;
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), pipeline.pipeline.get(), bg.get(),
                      groups, 1);
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
