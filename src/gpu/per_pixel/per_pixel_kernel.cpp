/*
 * Records single compute passes that turn one frame buffer into another, with the effect chosen by
 * a kernel id in the parameter block. The encode functions differ only in who owns and submits the
 * encoder, and all reach the same recording helper. The CPU-bytes runner adds validation, upload
 * and readback, and sends some kernel ids to the glitch or warp program. Pipelines come from the
 * shared registry, which build_per_pixel_group fills.
 */
#include "gpu/per_pixel/per_pixel_kernel.h"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "gpu/context/readback.h"
#include "gpu/glitch/glitch_pixel_pass.h"
#include "gpu/layer/pass_support.h"
#include "gpu/readback_guard.h"
#include "gpu/shader_compose.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kWgsl =
#include "gpu/per_pixel/per_pixel.wgsl.inc"
    ;

constexpr std::string_view kBlockWgsl =
#include "gpu/per_pixel/per_pixel_block.wgsl.inc"
    ;
constexpr std::string_view kStem = "per_pixel";
constexpr std::string_view kReadbackLabel = "per_pixel.readback";

// Slit-scan (7) and datamosh (16) gather from moved source positions, like the other warps:
// kernels of the warp program.
bool runs_on_warp_program(uint32_t kernel_id) {
  return kernel_id == 7 || kernel_id == 16;
}

// The output and the bind group of one pass of `pipeline`, and the pass recorded into
// `encoder`.
LayerBuffer record_pass(WGPUBindGroupLayout layout, WGPUComputePipeline pipeline,
                        const GpuContext& context, WGPUCommandEncoder encoder,
                        const PerPixelParams& params, WGPUBuffer input, WGPUFlags out_usage) {
  // Works for any program whose layout has the block at 0, the input at 1 and the output at 2,
  // which is how the glitch and warp kernels share it. Nothing is submitted here, so the output
  // has no contents until the caller submits the encoder.
  const uint64_t out_size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, out_size, out_usage, gpu_label(kStem, "out")), out_size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  BindGroupHandle bg =
      bind_buffers(context, layout, gpu_label(kStem, "bg"), {block.get(), input, out.get()});
  record_compute_pass(encoder, gpu_label(kStem, "pass"), pipeline, bg.get(),
                      workgroups_16(params.width), workgroups_16(params.height));
  return out;
}

LayerBuffer record_per_pixel(const PerPixelPipelines& pipelines, const GpuContext& context,
                             WGPUCommandEncoder encoder, const PerPixelParams& params,
                             WGPUBuffer input, WGPUFlags out_usage) {
  // Only the choice between the two per-pixel pipelines is made here: ids 41 and 46 take material,
  // the rest main. Routing to the glitch and warp programs happens in run_per_pixel_kernel alone.
  const ComputePipelineHandle& pipeline =
      uses_material_pipeline(params.kernel_id) ? pipelines.material : pipelines.main;
  return record_pass(pipelines.layout.get(), pipeline.get(), context, encoder, params, input,
                     out_usage);
}

}  // namespace

PerPixelParams per_pixel_params(KernelId kernel, uint32_t width, uint32_t height) {
  PerPixelParams p;
  p.kernel_id = static_cast<uint32_t>(kernel);
  p.width = width;
  p.height = height;
  return p;
}

bool uses_material_pipeline(uint32_t kernel_id) {
  return kernel_id == static_cast<uint32_t>(KernelId::KERNEL_PLASTIC_WRAP) ||
         kernel_id == static_cast<uint32_t>(KernelId::KERNEL_CRACKED_ICE);
}

std::string with_per_pixel_block(std::string_view name, std::string_view body) {
  const ShaderFragment fragment{"per-pixel-block", kBlockWgsl};
  // One fragment cannot repeat, so the composition always succeeds.
  return *compose_shader_source(name, std::span(&fragment, 1), body);
}

void build_per_pixel_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto out = std::make_shared<PerPixelPipelines>();
  // One module holds both entry points, and both pipelines use one layout, so the same bind group
  // fits either.
  auto module = builder.module("shader", with_packed_rgba(kStem, with_per_pixel_block(kStem, kWgsl)));
  const std::array<LayoutEntry, 3> entries{{{0, BindingKind::Uniform},
                                            {1, BindingKind::ReadStorage},
                                            {2, BindingKind::ReadWriteStorage}}};
  out->layout = builder.bind_group_layout("bgl", entries);
  const std::array<WGPUBindGroupLayout, 1> layouts{out->layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out->main = builder.compute_pipeline("pipeline", layout, module, "main");
  out->material = builder.compute_pipeline("material_pipeline", layout, module, "material_main");
  // The record is published only when every creation succeeded; otherwise registry.per_pixel is
  // left as it was. The error is not lost, because the registry builder calls finish() again and
  // gets the same outcome.
  if (builder.finish()) registry.per_pixel = std::move(out);
}

std::expected<const PerPixelPipelines*, std::string> shared_per_pixel_pipelines() {
  // The member pointer selects the field to read, and kStem equals this group's key in the effect
  // table, so the two must change together.
  return shared_registry_record(&GpuPipelineRegistry::per_pixel, kStem);
}

LayerBuffer encode_per_pixel_pass(const PerPixelPipelines& pipelines, const GpuContext& context,
                                  WGPUCommandEncoder encoder, const PerPixelParams& params,
                                  const LayerBuffer& input) {
  return record_per_pixel(pipelines, context, encoder, params, input.get(), kLayerUsage);
}

LayerBuffer encode_per_pixel_standalone(const PerPixelPipelines& pipelines,
                                        const GpuContext& context, const PerPixelParams& params,
                                        const LayerBuffer& input) {
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  LayerBuffer out = encode_per_pixel_pass(pipelines, context, encoder.get(), params, input);
  submit_encoder(context, std::move(encoder));
  return out;
}

LayerBuffer encode_per_pixel_resident(const PerPixelPipelines& pipelines,
                                      const GpuContext& context, ResidentBatch& batch,
                                      const PerPixelParams& params, const LayerBuffer& input) {
  LayerBuffer out = encode_per_pixel_pass(pipelines, context,
                                          resident_batch_encoder(context, batch), params, input);
  // Counted after recording: a batch that reached its 32nd pass before this one was in the encoder
  // could be submitted without it.
  count_resident_pass(context, batch);
  return out;
}

std::expected<Bytes, std::string> run_per_pixel_kernel(const PerPixelParams& params,
                                                       std::span<const uint8_t> pixels) {
  // A zero side gives empty bytes before the length check and before the GPU is touched, so this
  // case works without a device.
  if (params.width == 0 || params.height == 0) return Bytes{};
  const uint64_t expected = uint64_t{params.width} * params.height * 4;
  if (pixels.size() != expected) {
    return std::unexpected(fmt::format("gpu_per_pixel: input {} bytes does not match {}x{} RGBA "
                                       "({} bytes)",
                                       pixels.size(), params.width, params.height, expected));
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipelines = shared_per_pixel_pipelines();
  // The per-pixel record is required even for kernels that another program runs, so its error ends
  // the call for them too.
  if (!pipelines) return std::unexpected(pipelines.error());
  // RGB shift and the per-pixel glitch kinds are kernels of the glitch program, slit-scan and
  // datamosh kernels of the warp program; both take the same block and bindings.
  std::shared_ptr<const PassPipeline> program;
  // A null program means the per-pixel pipelines are used. The shared pointer keeps the other
  // program alive until the readback below is done.
  if (runs_on_glitch_pixel_program(params.kernel_id) || runs_on_warp_program(params.kernel_id)) {
    auto shared = runs_on_warp_program(params.kernel_id) ? shared_warp_pipeline()
                                                         : shared_glitch_pixel_pipeline();
    if (!shared) return std::unexpected(std::move(shared.error()));
    program = std::move(*shared);
  }
  const GpuContext& ctx = **context;
  if (auto fits = check_frame_binding(ctx, "gpu_per_pixel", params.width, params.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }

  // The lambda needs its explicit return type because its branches return an error, plain bytes
  // and the readback result.
  return convert_gpu_readback_panic("gpu_per_pixel", [&]() -> std::expected<Bytes, std::string> {
    BufferHandle in = make_gpu_buffer_with(ctx, pixels, kReadOnlyDataUsage, gpu_label(kStem, "in"));
    CommandEncoderHandle encoder = make_encoder(ctx, gpu_label(kStem, "enc"));
    // CopySrc is required because the output is copied into the staging buffer; storage use alone
    // would make that copy invalid.
    const WGPUFlags usage = BufferUsage::Storage | BufferUsage::CopySrc;
    LayerBuffer out =
        program ? record_pass(program->layout.get(), program->pipeline.get(), ctx, encoder.get(),
                              params, in.get(), usage)
                : record_per_pixel(**pipelines, ctx, encoder.get(), params, in.get(), usage);
    // The copy goes into the same encoder after the pass, so one submission covers both and the
    // staging buffer receives the finished pixels.
    BufferHandle staging = take_readback_staging(ctx, out.size());
    api().CommandEncoderCopyBufferToBuffer(encoder.get(), out.get(), 0, staging.get(), 0,
                                           out.size());
    submit_encoder(ctx, std::move(encoder));
    auto read = read_back_gpu_buffer(ctx, staging.get(), out.size(), kReadbackLabel);
    if (!read) {
      // An export must not write the unprocessed input: the module's CPU path runs instead.
      if (thread_frame_use() == FrameUse::export_frame) return std::unexpected(read.error());
      log_gpu_readback_fallback(kReadbackLabel, read.error());
      // The copy has the same W x H x 4 length as a successful result, so the caller cannot tell a
      // skipped effect by size.
      return Bytes(pixels.begin(), pixels.end());
    }
    // Only a successful readback hands the staging buffer back for reuse; on the error paths above
    // it is simply dropped. The size given here is the one it was taken with.
    return_readback_staging(out.size(), std::move(staging));
    // The readback covers the whole output buffer, whose size comes from frame_buffer_size; the
    // caller gets exactly W x H x 4 bytes.
    read->resize(static_cast<size_t>(expected));
    return read;
  });
}

}  // namespace quorvane::gpu
