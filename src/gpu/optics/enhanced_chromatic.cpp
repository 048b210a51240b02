/*
 * Shifts colour channels spectrally in one compute pass over a packed frame. The group builder
 * compiles the program and publishes it in the registry under the stem, and the shared accessor
 * reads it back by that same key. The encoder pairs the pipeline with fresh output and parameter
 * buffers and submits, and the byte entry point wraps that in an upload and a download.
 */
#include "gpu/optics/enhanced_chromatic.h"

#include <memory>

#include "gpu/compositor/compositor.h"
#include "gpu/shader_compose.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/optics/enhanced_chromatic.wgsl.inc"
    ;
constexpr std::string_view kStem = "enhanced_chromatic";

}  // namespace

void build_enhanced_chromatic_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto module =
      builder.composed_module("shader", composed_program("enhanced-chromatic-aberration"), kWgsl);
  // The slots are the parameters, the input frame and the output frame. The buffer list in the
  // encode function has to keep this order.
  const LayoutEntry entries[] = {
      {0, BindingKind::Uniform}, {1, BindingKind::ReadStorage}, {2, BindingKind::ReadWriteStorage}};
  auto pass = std::make_shared<PassPipeline>();
  // The layout is stored beside the pipeline because the encode function needs it to make a bind
  // group that the pipeline accepts.
  pass->layout = builder.bind_group_layout("bgl", entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {pass->layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  pass->pipeline = builder.compute_pipeline("pipeline", layout, module, "main");
  // The program is published once the builder reports success, so a failed build puts nothing in
  // the registry. An existing program under the same key is replaced.
  if (builder.finish()) registry.pass_programs.insert_or_assign(std::string(kStem), std::move(pass));
}

std::expected<const PassPipeline*, std::string> shared_enhanced_chromatic_pipeline() {
  auto program = registry_pass_pipeline(kStem);
  if (!program) return std::unexpected(program.error());
  return program->get();  // held by the process-wide registry
}

LayerBuffer encode_enhanced_chromatic_pass(const PassPipeline& pipeline, const GpuContext& context,
                                           const EnhancedChromaticParams& block,
                                           const LayerBuffer& input) {
  // The output is sized from the block, not from the input, so the block has to describe the input
  // frame's real dimensions.
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle params = make_uniform(context, block, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(kStem, "bg"),
                                    {params.get(), input.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "encoder"));
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(block.width), workgroups_16(block.height));
  // The work is submitted before the function returns, so the caller can use the output in later
  // submissions or read it back without handling an encoder.
  submit_encoder(context, std::move(encoder));
  return out;
}

std::expected<Bytes, std::string> run_enhanced_chromatic(std::span<const uint8_t> pixels,
                                                         const EnhancedChromaticParams& block) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_enhanced_chromatic_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // The size check follows the context and program lookups, so their errors are reported first,
  // and it precedes the upload, so an oversized frame allocates nothing here.
  if (auto fits = check_frame_binding(**context, "chromatic aberration", block.width, block.height);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, pixels);
  const LayerBuffer out = encode_enhanced_chromatic_pass(**pipeline, **context, block, input);
  return download_layer_buffer(**context, out, out.size(), block.width, block.height);
}

}  // namespace quorvane::gpu
