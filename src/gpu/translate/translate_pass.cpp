/*
 * Registers the translate program as a single-input frame pass and runs it through the shared
 * record_frame_pass helper. A caller either records into its own encoder with
 * encode_translate_pass and submits later, or calls encode_translate, which wraps the same
 * recording in a new encoder and submits it.
 */
#include "gpu/translate/translate_pass.h"

#include "gpu/compositor/compositor.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/translate/translate.wgsl.inc"
    ;
}  // namespace

void build_translate_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "translate", kWgsl, kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_translate_pipeline() {
  return registry_pass_pipeline("translate");
}

LayerBuffer encode_translate_pass(const PassPipeline& record, const GpuContext& context,
                                  wgpu::WGPUCommandEncoder encoder, const TranslateParams& params,
                                  const LayerBuffer& input) {
  // Output buffer and dispatch both follow the output size, which may differ from the input size;
  // the input dimensions reach the shader only through `params`.
  return record_frame_pass(context, encoder, record, "translate", params, {input.get()},
                           params.output_width, params.output_height);
}

LayerBuffer encode_translate(const PassPipeline& record, const GpuContext& context,
                             const TranslateParams& params, const LayerBuffer& input) {
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("translate", "enc"));
  LayerBuffer out = encode_translate_pass(record, context, encoder.get(), params, input);
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
