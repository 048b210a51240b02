#include "gpu/glitch/sample_hold_pass.h"

#include <algorithm>

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glitch/sample_hold.wgsl.inc"
    ;
constexpr std::string_view kStem = "sample_hold";
}  // namespace

std::expected<PassPipeline, std::string> build_sample_hold_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, kStem, kWgsl, "main", kFramePassBindings);
}

LayerBuffer encode_sample_hold(const PassPipeline& pipeline, const GpuContext& context,
                               const SampleHoldParams& params, const LayerBuffer& input) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  const uint32_t groups = (std::max(params.n_lines, 1u) + 63) / 64;
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), pipeline.pipeline.get(), bg.get(),
                      groups, 1);
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
