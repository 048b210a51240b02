/*
 * Runs a palette-driven compute pass over a frame, either from a layer already on the GPU or from
 * CPU bytes. The bytes entry point validates its input, uploads it, calls the layer entry point
 * and downloads the result. Parameters and palette go through two buffers owned by the pipeline
 * record, so concurrent encodes are serialised on the record's mutex.
 */
#include "gpu/particle/pyro_pass.h"

#include <fmt/format.h>

#include "gpu/layer/layer_buffer.h"
#include "gpu/particle/timed_compute_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/particle/pyro.wgsl.inc"
    ;
constexpr std::string_view kStem = "pyro";
}  // namespace

std::expected<PyroPipeline, std::string> build_pyro_pipeline(const GpuContext& context) {
  PyroPipeline out;
  PipelineGroupBuilder builder(context, kStem);
  auto module = builder.module("shader", kWgsl);
  const LayoutEntry entries[] = {{0, BindingKind::Uniform},
                                 {1, BindingKind::ReadStorage},
                                 {2, BindingKind::ReadStorage},
                                 {3, BindingKind::ReadWriteStorage}};
  out.layout = builder.bind_group_layout("bgl", entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {out.layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out.pipeline = builder.compute_pipeline("pipeline", layout, module, "main");
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  // The upload buffers are made only once the pipeline is known to be good, and they live as long
  // as the record. Their sizes are fixed: the palette's 256 entries of four bytes fill the 1024
  // bytes exactly.
  out.params_upload = make_gpu_buffer(context, sizeof(PyroParams), kUniformUsage,
                                      gpu_label(kStem, "params.upload"));
  out.lut_upload = make_gpu_buffer(context, 1024, kReadOnlyDataUsage, gpu_label(kStem, "lut.upload"));
  return out;
}

LayerBuffer encode_pyro_pass(const PyroPipeline& pipeline, const GpuContext& context,
                             const PyroParams& params, const LayerBuffer& source,
                             std::span<const uint32_t, 256> palette) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  // The mutex sits behind a pointer, so it can be locked through a const record. The output is
  // allocated before the lock to keep the locked stretch short of work that needs no ordering.
  std::lock_guard lock(*pipeline.uploads);
  // Queue writes take effect ahead of the next submission. If another thread wrote between these
  // writes and the submit below, this pass would read that thread's parameters or palette.
  wgpu::api().QueueWriteBuffer(context.queue.get(), pipeline.params_upload.get(), 0, &params,
                         sizeof(PyroParams));
  wgpu::api().QueueWriteBuffer(context.queue.get(), pipeline.lut_upload.get(), 0, palette.data(),
                         palette.size_bytes());
  BindGroupHandle bg = bind_buffers(
      context, pipeline.layout.get(), gpu_label(kStem, "bg"),
      {pipeline.params_upload.get(), source.get(), pipeline.lut_upload.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  // With GPU pass timing on, the pass writes its timestamps.
  static constexpr std::string_view kPasses[] = {"pyro"};
  std::optional<GpuPassTimer> timer =
      begin_particle_pass_timer(context, "quorvane.gpu.pyro", kPasses);
  record_timed_compute_pass(encoder.get(), gpu_label(kStem, "pass"), pipeline.pipeline.get(),
                            bg.get(), workgroups_16(params.width), workgroups_16(params.height),
                            timer, 0);
  // The upload lock is held until the pass that reads the uploads is submitted.
  submit_timed_encoder(context, std::move(encoder), std::move(timer));
  return out;
}

std::expected<std::vector<uint8_t>, std::string> gpu_pyro(const PyroPipeline& pipeline,
                                                          const GpuContext& context,
                                                          std::span<const uint8_t> pixels,
                                                          const PyroParams& params,
                                                          std::span<const uint32_t, 256> palette) {
  // This test comes before the length check, so a frame with a zero side succeeds with empty bytes
  // whatever the input length.
  if (params.width == 0 || params.height == 0) return std::vector<uint8_t>{};
  // A 4 x 2 frame must bring exactly 32 bytes; the product is taken in 64 bits so that large sizes
  // cannot wrap into a false match.
  if (pixels.size() != uint64_t{params.width} * params.height * 4) {
    return std::unexpected(fmt::format("gpu_pyro: input {} bytes does not match {}x{} RGBA",
                                       pixels.size(), params.width, params.height));
  }
  // Checked before any buffer is created, so an oversized frame comes back as an error text.
  if (auto fits = check_frame_binding(context, "gpu_pyro", params.width, params.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  LayerBuffer in(make_gpu_buffer_with(context, pixels, kReadOnlyDataUsage, gpu_label(kStem, "in")),
                 pixels.size());
  LayerBuffer out = encode_pyro_pass(pipeline, context, params, in, palette);
  return download_layer_buffer(context, out, out.size(), params.width, params.height);
}

}  // namespace quorvane::gpu
