/*
 * Runs one compute pass that reads a packed frame and a list of ghosts and writes a new frame of
 * the size given in the parameter block. The CPU entry point takes the shared context and the
 * registered pipeline, checks that the frame fits a binding, then uploads, encodes and downloads.
 * The pipeline must already be in the registry under the same stem that the group builder uses,
 * since the lookup goes by that name.
 */
#include "gpu/optics/lens_flare.h"

#include "gpu/compositor/compositor.h"
#include "gpu/optics/single_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/optics/lens_flare.wgsl.inc"
    ;
constexpr std::string_view kStem = "lens_flare";
}  // namespace

void build_lens_flare_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  // The order here is the binding order of the shader and must match the buffer list in
  // encode_lens_flare: block, input, output, ghosts.
  constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                       BindingKind::ReadWriteStorage, BindingKind::ReadStorage};
  build_single_pass_group(builder, registry, kStem, kWgsl, kBindings);
}

std::expected<const PassPipeline*, std::string> shared_lens_flare_pipeline() {
  auto program = registry_pass_pipeline(kStem);
  if (!program) return std::unexpected(program.error());
  return program->get();  // held by the process-wide registry
}

LayerBuffer encode_lens_flare(const PassPipeline& pipeline, const GpuContext& context,
                              const LensFlareParams& block, const LayerBuffer& input,
                              std::span<const GhostGpu> ghosts) {
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle params = make_uniform(context, block, gpu_label(kStem, "params"));
  // WebGPU does not accept an empty buffer binding, so an empty list is replaced by one zeroed
  // 32-byte ghost. The block's ghost_count is passed on unchanged, so the caller must keep it in
  // step with the list.
  const GhostGpu none{};
  const std::span<const GhostGpu> list = ghosts.empty() ? std::span(&none, 1) : ghosts;
  BufferHandle ghost_buffer = make_storage_with(context, list, gpu_label(kStem, "ghosts"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(kStem, "bg"),
                                    {params.get(), input.get(), out.get(), ghost_buffer.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(block.width), workgroups_16(block.height));
  submit_encoder(context, std::move(encoder));
  return out;
}

std::expected<Bytes, std::string> run_lens_flare_gpu(std::span<const uint8_t> pixels,
                                                     const LensFlareParams& block,
                                                     std::span<const GhostGpu> ghosts) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_lens_flare_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // Checked before the upload, so a frame that is too large returns an error text with no frame
  // buffer created.
  if (auto fits = check_frame_binding(**context, "lens flare", block.width, block.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, pixels);
  const LayerBuffer out = encode_lens_flare(**pipeline, **context, block, input, ghosts);
  return download_layer_buffer(**context, out, out.size(), block.width, block.height);
}

}  // namespace quorvane::gpu
