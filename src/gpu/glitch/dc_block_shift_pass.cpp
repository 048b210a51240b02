#include "gpu/glitch/dc_block_shift_pass.h"

#include <algorithm>

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glitch/dc_block_shift.wgsl.inc"
    ;
constexpr std::string_view kStem = "dc_block_shift";
}  // namespace

std::expected<DcBlockShiftPipelines, std::string> build_dc_block_shift_pipelines(
    const GpuContext& context) {
  DcBlockShiftPipelines out;
  PipelineGroupBuilder builder(context, kStem);
  auto module = builder.module("shader", kWgsl);
  const LayoutEntry entries[] = {{0, BindingKind::Uniform},
                                 {1, BindingKind::ReadStorage},
                                 {2, BindingKind::ReadWriteStorage},
                                 {3, BindingKind::ReadWriteStorage}};
  out.layout = builder.bind_group_layout("bgl", entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {out.layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out.line_totals = builder.compute_pipeline("line_totals", layout, module, "line_totals");
  out.carry_scan = builder.compute_pipeline("carry_scan", layout, module, "carry_scan");
  out.scan = builder.compute_pipeline("scan", layout, module, "scan");
  out.recompose = builder.compute_pipeline("recompose", layout, module, "recompose");
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

LayerBuffer encode_dc_block_shift(const DcBlockShiftPipelines& pipelines, const GpuContext& context,
                                  const DcBlockShiftParams& params, const LayerBuffer& input) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  const uint32_t lines = std::max(params.block_n_lines, 1u);
  const uint64_t entries = uint64_t{params.blocks_x} * params.blocks_y + lines;
  BufferHandle offsets = make_gpu_buffer(context, std::max<uint64_t>(16 * entries, 16),
                                         wgpu::BufferUsage::Storage, gpu_label(kStem, "offsets"));
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(context, pipelines.layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), offsets.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  const uint32_t line_groups = (lines + 63) / 64;
  if (params.reset_each_row == 0) {
    record_compute_pass(encoder.get(), gpu_label(kStem, "line_totals.pass"),
                        pipelines.line_totals.get(), bg.get(), line_groups, 1);
    record_compute_pass(encoder.get(), gpu_label(kStem, "carry_scan.pass"),
                        pipelines.carry_scan.get(), bg.get(), 1, 1);
  }
  record_compute_pass(encoder.get(), gpu_label(kStem, "scan.pass"), pipelines.scan.get(), bg.get(),
                      line_groups, 1);
  record_compute_pass(encoder.get(), gpu_label(kStem, "recompose.pass"), pipelines.recompose.get(),
                      bg.get(), workgroups_16(params.width), workgroups_16(params.height));
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
