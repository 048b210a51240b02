/*
 * Runs a compute pass that reads packed pixels and a per-pixel scalar field and writes a new
 * buffer of the same frame size. The group builder and the pipeline lookup meet through one shared
 * key, so the group has to be built in the registry before a lookup can succeed. The CPU entry
 * point chains context, pipeline, size check, uploads, encoding and download, and stops at the
 * first of the early checks that reports an error.
 */
#include "gpu/bokeh/depth_bokeh.h"

#include "gpu/blur/blur_passes.h"
#include "gpu/compositor/compositor.h"
#include "gpu/optics/single_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/bokeh/depth_bokeh.wgsl.inc"
    ;
constexpr std::string_view kStem = "depth_bokeh";
}  // namespace

void build_depth_bokeh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  // The order mirrors the buffer list in encode_depth_bokeh: params, input, depth field, output. A
  // change to one needs the same change to the other and to the shader.
  constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                       BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
  build_single_pass_group(builder, registry, kStem, compose_program("depth-bokeh", kWgsl),
                          kBindings);
}

std::expected<const PassPipeline*, std::string> shared_depth_bokeh_pipeline() {
  auto program = registry_pass_pipeline(kStem);
  if (!program) return std::unexpected(program.error());
  return program->get();  // held by the process-wide registry
}

LayerBuffer encode_depth_bokeh(const PassPipeline& pipeline, const GpuContext& context,
                               const DepthBokehParams& block, const LayerBuffer& input,
                               const LayerBuffer& depth_field) {
  // The output size comes from the block and not from `input`, so width and height must describe
  // both input buffers as well.
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle params = make_uniform(context, block, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(kStem, "bg"),
                                    {params.get(), input.get(), depth_field.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "encoder"));
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(block.width), workgroups_16(block.height));
  // The local params and bind group handles go away on return; WebGPU keeps resources that
  // submitted work refers to until that work is done.
  submit_encoder(context, std::move(encoder));
  return out;
}

std::expected<Bytes, std::string> run_depth_bokeh(std::span<const uint8_t> pixels,
                                                  std::span<const float> depth_field,
                                                  const DepthBokehParams& block) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_depth_bokeh_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // Checked before the uploads, so a frame that does not fit returns its error text without
  // creating any buffer for it.
  if (auto fits = check_frame_binding(**context, "depth bokeh", block.width, block.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, pixels);
  const LayerBuffer field = upload_scalar_field(**context, depth_field);
  const LayerBuffer out = encode_depth_bokeh(**pipeline, **context, block, input, field);
  return download_layer_buffer(**context, out, out.size(), block.width, block.height);
}

}  // namespace quorvane::gpu
