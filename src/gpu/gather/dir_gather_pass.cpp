/*
 * Runs one compute pass over a packed RGBA8 frame, at three levels that build on each other. The
 * CPU entry point checks and uploads its bytes, calls the encoding function and reads the result
 * back; that function opens an encoder, has the recording function fill it, and submits. The
 * pipeline comes from the registry, under the same name that its group is built with.
 */
#include "gpu/gather/dir_gather_pass.h"

#include <algorithm>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/gather/dir_gather.wgsl.inc"
    ;
constexpr std::string_view kStem = "dir_gather";
// The position in this list is the binding number, so the output sits at 2, between the two
// read-only frames. The buffer list in the recording function follows the same order.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadStorage};
}  // namespace

void build_dir_gather_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, kStem, kWgsl, kBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_dir_gather_pipeline() {
  return registry_pass_pipeline(kStem);
}

LayerBuffer record_dir_gather_pass(const PassPipeline& pipeline, const GpuContext& context,
                                   wgpu::WGPUCommandEncoder encoder, const DirGatherParams& params,
                                   const LayerBuffer& input, const LayerBuffer& previous) {
  DirGatherParams block = params;
  // Clamped in a copy, as the caller's block is const. Both encoding paths pass through here: 0
  // samples become 1, and 1000 become 256.
  block.samples = std::clamp<uint32_t>(block.samples, 1, kDirGatherMaxSamples);
  // The output size and the dispatch both follow the block's dimensions, so `input` and `previous`
  // must hold frames of that same size.
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle uniform = make_uniform(context, block, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(kStem, "bg"),
                                    {uniform.get(), input.get(), out.get(), previous.get()});
  record_compute_pass(encoder, gpu_label(kStem, "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(block.width), workgroups_16(block.height));
  return out;
}

LayerBuffer encode_dir_gather_pass(const PassPipeline& pipeline, const GpuContext& context,
                                   const DirGatherParams& params, const LayerBuffer& input,
                                   const LayerBuffer& previous) {
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  LayerBuffer out = record_dir_gather_pass(pipeline, context, encoder.get(), params, input, previous);
  submit_encoder(context, std::move(encoder));
  return out;
}

std::expected<std::vector<uint8_t>, std::string> run_dir_gather(const DirGatherParams& params,
                                                                std::span<const uint8_t> rgba) {
  const uint32_t width = params.width, height = params.height;
  // Tested before the length, so a zero dimension gives an empty result whatever `rgba` holds.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  // Widened before multiplying: 65536 x 65536 x 4 would wrap to 0 in 32 bits.
  const uint64_t expected = static_cast<uint64_t>(width) * height * 4;
  if (rgba.size() != expected) {
    return std::unexpected("gpu_directional_gather: input " + std::to_string(rgba.size()) +
                           " bytes does not match " + std::to_string(width) + "x" +
                           std::to_string(height) + " RGBA (" + std::to_string(expected) +
                           " bytes)");
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_dir_gather_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // Needs the context for the device's limit, and comes before the upload so that an oversized
  // frame fails with a text before any buffer is made.
  if (auto fits = check_frame_binding(**context, kStem, width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // Packed RGBA8 words are the frame's bytes in order (red in the low byte).
  const LayerBuffer input(make_gpu_buffer_with(**context, rgba, kReadOnlyDataUsage,
                                               gpu_label(kStem, "in")),
                          expected);
  // One buffer can fill both bindings because both are read-only. In mode 5 the feedback therefore
  // comes from the current frame itself.
  const LayerBuffer out = encode_dir_gather_pass(**pipeline, **context, params, input, input);
  return read_back_layer_buffer(**context, out, out.size(), width, height);
}

}  // namespace quorvane::gpu
