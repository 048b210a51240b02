/*
 * Accumulates an input frame into an integer buffer and resolves that into a new layer, as three
 * compute passes submitted together. The builder makes the pipelines once, all on one layout, so
 * the encoder can bind a single group for the whole sequence. Each encode call allocates its own
 * accumulator, output and parameter block, so calls share nothing but the pipelines.
 */
#include "gpu/particle/pixel_scatter_pass.h"

#include <algorithm>
#include <optional>
#include <string>

#include "gpu/particle/timed_compute_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/particle/pixel_scatter.wgsl.inc"
    ;
constexpr std::string_view kStem = "pixel_scatter";
}  // namespace

std::expected<PixelScatterPipelines, std::string> build_pixel_scatter_pipelines(
    const GpuContext& context) {
  PixelScatterPipelines out;
  PipelineGroupBuilder builder(context, kStem);
  auto module = builder.module("shader", kWgsl);
  const LayoutEntry entries[] = {{0, BindingKind::Uniform},
                                 {1, BindingKind::ReadStorage},
                                 {2, BindingKind::ReadWriteStorage},
                                 {3, BindingKind::ReadWriteStorage}};
  out.layout = builder.bind_group_layout("bgl", entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {out.layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out.clear = builder.compute_pipeline("clear", layout, module, "clear");
  out.scatter = builder.compute_pipeline("scatter", layout, module, "scatter");
  out.resolve = builder.compute_pipeline("resolve", layout, module, "resolve");
  // Creation errors are gathered in the builder and reported here, so the steps above need no
  // checks of their own.
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

LayerBuffer encode_pixel_scatter(const PixelScatterPipelines& pipelines, const GpuContext& context,
                                 const ScatterParams& params, const LayerBuffer& input) {
  // Widening before the multiply matters: 65536 x 65536 would wrap to 0 in 32 bits. A 1920 x 1080
  // frame needs 2073600 x 20 = 41472000 accumulator bytes; the floor of 20, one pixel's worth,
  // keeps the buffer from being empty.
  const uint64_t pixels = uint64_t{params.width} * params.height;
  BufferHandle accum = make_gpu_buffer(context, std::max<uint64_t>(pixels * 4 * 5, 20),
                                       wgpu::BufferUsage::Storage, gpu_label(kStem, "accum"));
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  // The list order matches bindings 0 to 3 of the layout.
  BindGroupHandle bg = bind_buffers(context, pipelines.layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), accum.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  const uint32_t gx = workgroups_16(params.width);
  const uint32_t gy = workgroups_16(params.height);
  // With GPU pass timing on, each of the three passes writes its timestamps.
  static constexpr std::string_view kPasses[] = {"clear", "scatter", "resolve"};
  std::optional<GpuPassTimer> timer =
      begin_particle_pass_timer(context, "quorvane.gpu.pixel_scatter", kPasses);
  const ComputePipelineHandle* pipeline[] = {&pipelines.clear, &pipelines.scatter,
                                             &pipelines.resolve};
  // The index picks the label, the pipeline and the timer slot together, so kPasses and pipeline
  // must stay in the same order.
  for (size_t i = 0; i < 3; ++i) {
    record_timed_compute_pass(encoder.get(), gpu_label(kStem, std::string(kPasses[i]) + ".pass"),
                              pipeline[i]->get(), bg.get(), gx, gy, timer, i);
  }
  submit_timed_encoder(context, std::move(encoder), std::move(timer));
  return out;
}

}  // namespace quorvane::gpu
