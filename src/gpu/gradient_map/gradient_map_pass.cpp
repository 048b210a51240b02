/*
 * Runs a 256-entry lookup pass over RGBA pixels in two ways: on CPU bytes that are uploaded,
 * processed and read back in one call, or on a buffer already on the GPU, recorded into a batch.
 * Both ways fetch the shared context and the registered pipeline first, then meet in one encoding
 * function that records commands without submitting them. The group has to be registered under the
 * same name that the pipeline lookup uses.
 */
#include "gpu/gradient_map/gradient_map_pass.h"

#include <memory>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/gradient_map/gradient_map.wgsl.inc"
    ;

// The order has to match the buffer list given to bind_buffers in encode_gradient_map_pass: block,
// input, table, output.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage};

}  // namespace

void build_gradient_map_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "gradient_map", kWgsl, kBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_gradient_map_pipeline() {
  return registry_pass_pipeline("gradient_map");
}

LayerBuffer encode_gradient_map_pass(const PassPipeline& record, const GpuContext& context,
                                     wgpu::WGPUCommandEncoder encoder, const GradientMapParams& params,
                                     const LayerBuffer& input, const std::array<uint32_t, 256>& table) {
  // The table, block and bind group handles drop their references when this function returns,
  // before the encoder is submitted. WebGPU keeps objects used by recorded commands alive, so they
  // need not be returned to the caller.
  BufferHandle lut = make_storage_with(context, std::span<const uint32_t>(table), gpu_label("gradient_map", "lut"));
  BufferHandle block = make_uniform(context, params, gpu_label("gradient_map", "params"));
  LayerBuffer out = create_layer_scratch_buffer(context, params.width, params.height, gpu_label("gradient_map", "out"));
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label("gradient_map", "bg"),
                                    {block.get(), input.get(), lut.get(), out.get()});
  record_compute_pass(encoder, gpu_label("gradient_map", "pass"), record.pipeline.get(), bg.get(),
                      workgroups_16(params.width), workgroups_16(params.height));
  return out;
}

std::expected<std::vector<uint8_t>, std::string> gpu_gradient_map(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const std::array<uint32_t, 256>& table,
                                                                  float strength, bool cutout) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_gradient_map_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // Widened to 64 bits before multiplying: 40000x40000 needs 6,400,000,000 bytes, which a 32-bit
  // product could not hold. A 1920x1080 frame needs exactly 8,294,400 bytes, and a longer span is
  // refused just like a shorter one.
  const uint64_t want = static_cast<uint64_t>(width) * height * 4;
  if (pixels.size() != want) {
    return std::unexpected("gpu_gradient_map: input " + std::to_string(pixels.size()) + " bytes does not match " +
                           std::to_string(width) + "x" + std::to_string(height) + " RGBA (" +
                           std::to_string(want) + " bytes)");
  }
  if (auto fits = check_frame_binding(**context, "gpu_gradient_map", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  BufferHandle in = make_gpu_buffer_with(**context, pixels, kLayerUsage, gpu_label("gradient_map", "in"));
  LayerBuffer input(std::move(in), frame_buffer_size(width, height));
  CommandEncoderHandle encoder = make_encoder(**context, gpu_label("gradient_map", "enc"));
  LayerBuffer out = encode_gradient_map_pass(**pipeline, **context, encoder.get(),
                                             {width, height, strength, cutout ? 1u : 0u}, input, table);
  // The pass has to be submitted before the readback, which submits its own copy on a second
  // encoder; the copy sees the output because it comes later in the queue.
  submit_encoder(**context, std::move(encoder));
  // A failed readback is the caller's error, so the effect takes its CPU path.
  return read_back_layer_buffer(**context, out, out.size(), width, height);
}

std::expected<LayerBuffer, std::string> gradient_map_resident(ResidentBatch& batch, const GradientMapParams& params,
                                                              const LayerBuffer& input,
                                                              const std::array<uint32_t, 256>& table) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_gradient_map_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // The encoder belongs to the batch and is not submitted here, so the returned buffer holds the
  // mapped pixels only once the batch's commands have run.
  LayerBuffer out = encode_gradient_map_pass(**pipeline, **context, resident_batch_encoder(**context, batch), params,
                                             input, table);
  count_resident_pass(**context, batch);
  return out;
}

}  // namespace quorvane::gpu
