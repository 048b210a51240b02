/*
 * Runs one compute program over a frame and a caster field of the same size and returns the
 * shadowed frame in a new buffer. The pipeline is built from the embedded shader text and reached
 * through a shared accessor; the encode function binds the buffers, records the single pass and
 * submits it. The run function adds the size check, both uploads and the download around that for
 * CPU callers.
 */
#include "gpu/light/field_long_shadow.h"

#include <algorithm>

#include "gpu/blur/blur_passes.h"
#include "gpu/optics/single_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/light/field_long_shadow.wgsl.inc"
    ;
constexpr std::string_view kStem = "field_long_shadow";
}  // namespace

std::expected<PassPipeline, std::string> build_field_long_shadow_pipeline(const GpuContext& context) {
  // The position in this list is the binding number: block 0, frame 1, caster field 2, output 3.
  // The buffer list in the encode function has to keep the same order.
  constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                       BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
  return build_single_pass_program(context, kStem, kWgsl, {}, kBindings);
}

std::expected<const PassPipeline*, std::string> shared_field_long_shadow_pipeline() {
  // The build function is a template argument, so this program gets an instantiation of its own,
  // apart from other single-pass programs.
  return shared_single_pass_program<&build_field_long_shadow_pipeline>();
}

LayerBuffer encode_field_long_shadow_pass(const PassPipeline& pipeline, const GpuContext& context,
                                          const DirGatherParams& block, const LayerBuffer& input,
                                          const LayerBuffer& caster_field) {
  DirGatherParams b = block;
  // Works on a copy, so the caller's block stays as it was while the shader gets a count from 1 to
  // 256: 0 becomes 1 and 1000 becomes 256.
  b.samples = std::clamp<uint32_t>(b.samples, 1, 256);
  const uint64_t size = frame_buffer_size(b.width, b.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle params = make_uniform(context, b, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(kStem, "bg"),
                                    {params.get(), input.get(), caster_field.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "encoder"));
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(b.width), workgroups_16(b.height));
  submit_encoder(context, std::move(encoder));
  return out;
}

std::expected<Bytes, std::string> run_field_long_shadow(std::span<const uint8_t> pixels,
                                                        std::span<const float> caster_field,
                                                        const DirGatherParams& block) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_field_long_shadow_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // Checked before the uploads, so a frame that does not fit returns an error and no buffer is
  // created for it.
  if (auto fits = check_frame_binding(**context, "field long shadow", block.width, block.height);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, pixels);
  const LayerBuffer field = upload_scalar_field(**context, caster_field);
  const LayerBuffer out = encode_field_long_shadow_pass(**pipeline, **context, block, input, field);
  return download_layer_buffer(**context, out, out.size(), block.width, block.height);
}

}  // namespace quorvane::gpu
