/*
 * Computes block offsets line by line into a storage buffer, then rebuilds the frame from the
 * input and those offsets. The stages are recorded in order into one encoder and share one bind
 * group, so the offsets buffer is the only thing that carries results from one stage to the next.
 * The first two stages run only when lines depend on what came before them.
 */
#include "gpu/glitch/dc_block_shift_pass.h"

#include <algorithm>

#include "gpu/glitch/glitch_rows.h"
#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glitch/dc_block_shift.wgsl.inc"
    ;
constexpr std::string_view kStem = "dc_block_shift";
// Position is the binding number, so the buffers listed in encode_dc_block_shift must keep this
// order.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadWriteStorage};
constexpr std::string_view kEntries[] = {"line_totals", "carry_scan", "scan", "recompose"};
}  // namespace

void build_dc_block_shift_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, kStem, kWgsl, kBindings, kEntries);
}

std::expected<DcBlockShiftPipelines, std::string> shared_dc_block_shift_pipelines() {
  DcBlockShiftPipelines out;
  // Same order as kEntries, which names the pipeline that lands in each slot.
  std::shared_ptr<const PassPipeline>* slots[] = {&out.line_totals, &out.carry_scan, &out.scan,
                                                  &out.recompose};
  if (auto got = shared_row_pipelines(kStem, kEntries, slots); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return out;
}

LayerBuffer encode_dc_block_shift(const DcBlockShiftPipelines& pipelines, const GpuContext& context,
                                  const DcBlockShiftParams& params, const LayerBuffer& input) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  const uint32_t lines = std::max(params.block_n_lines, 1u);
  // One entry per block plus one per line, 16 bytes each: 10 by 6 blocks on 16 lines make 76
  // entries, 1216 bytes. The line count is at least 1 here, so the buffer is never empty.
  const uint64_t entries = uint64_t{params.blocks_x} * params.blocks_y + lines;
  BufferHandle offsets = make_gpu_buffer(context, std::max<uint64_t>(16 * entries, 16),
                                         wgpu::BufferUsage::Storage, gpu_label(kStem, "offsets"));
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  // The layout comes from the scan stage, but the group serves the other stages too because the
  // row has a single layout.
  BindGroupHandle bg = bind_buffers(context, pipelines.scan->layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), offsets.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  // 64 lines a group, rounded up: 64 lines take one group, 65 take two.
  const uint32_t line_groups = (lines + 63) / 64;
  // Both passes have to come before the scan, which binds the same offsets buffer; with a reset on
  // each row there is no carry to work out and they are skipped.
  if (params.reset_each_row == 0) {
    record_compute_pass(encoder.get(), gpu_label(kStem, "line_totals.pass"),
                        pipelines.line_totals->pipeline.get(), bg.get(), line_groups, 1);
    record_compute_pass(encoder.get(), gpu_label(kStem, "carry_scan.pass"),
                        pipelines.carry_scan->pipeline.get(), bg.get(), 1, 1);
  }
  record_compute_pass(encoder.get(), gpu_label(kStem, "scan.pass"), pipelines.scan->pipeline.get(), bg.get(),
                      line_groups, 1);
  // Dispatched over the frame's pixels, not over lines like the scan, and last because it needs
  // the finished offsets.
  record_compute_pass(encoder.get(), gpu_label(kStem, "recompose.pass"), pipelines.recompose->pipeline.get(),
                      bg.get(), workgroups_16(params.width), workgroups_16(params.height));
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
