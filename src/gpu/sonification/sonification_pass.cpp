/*
 * Runs the sonification filter over a frame on the GPU, either straight over its words or over a
 * rotated scan of it. The builder makes one rack pipeline, plus a gather and a restore pipeline
 * that share a layout. At angle 0 the rack reads the source and writes the output directly.
 * Otherwise gather packs the source into a stream, the rack filters it into a second stream and
 * restore writes the frame from that. The dispatch helper sizes the rack run in both cases, and
 * its stride has to reach the shader in the uniform block.
 */
#include "gpu/sonification/sonification_pass.h"

#include <algorithm>

#include "gpu/sonification/scan_plan.h"

namespace quorvane::gpu {

namespace {
// The included text supplies the string literal itself; an include directive takes a whole line,
// so the closing semicolon stands alone.
constexpr std::string_view kRackWgsl =
#include "gpu/sonification/sonification_rack.wgsl.inc"
    ;
constexpr std::string_view kScanWgsl =
#include "gpu/sonification/sonification_scan.wgsl.inc"
    ;
constexpr std::string_view kStem = "sonification";
// WebGPU's default limit on workgroups in one dimension of a dispatch.
constexpr uint32_t kMaxGroups = 65535;
}  // namespace

std::expected<SonificationPipelines, std::string> build_sonification_pipelines(
    const GpuContext& context) {
  SonificationPipelines out;
  PipelineGroupBuilder rack(context, kStem);
  auto rack_module = rack.module("shader", kRackWgsl);
  const LayoutEntry rack_entries[] = {{0, BindingKind::Uniform},
                                      {1, BindingKind::ReadStorage},
                                      {2, BindingKind::ReadWriteStorage}};
  out.rack_layout = rack.bind_group_layout("bgl", rack_entries);
  const wgpu::WGPUBindGroupLayout rack_layouts[] = {out.rack_layout.get()};
  auto rack_pl = rack.pipeline_layout("pl", rack_layouts);
  out.rack = rack.compute_pipeline("pipeline", rack_pl, rack_module, "main");
  // The rack's errors are collected here, before the scan group is begun, so a failure returns no
  // half-filled set of pipelines.
  if (auto done = rack.finish(); !done) return std::unexpected(std::move(done.error()));

  PipelineGroupBuilder scan(context, "sonification.scan");
  auto scan_module = scan.module("shader", kScanWgsl);
  // Slot 3 takes the row spans. Gather and restore use the same four slots, and only the buffers
  // bound to slots 1 and 2 differ.
  const LayoutEntry scan_entries[] = {{0, BindingKind::Uniform},
                                      {1, BindingKind::ReadStorage},
                                      {2, BindingKind::ReadWriteStorage},
                                      {3, BindingKind::ReadStorage}};
  out.scan_layout = scan.bind_group_layout("bgl", scan_entries);
  const wgpu::WGPUBindGroupLayout scan_layouts[] = {out.scan_layout.get()};
  auto scan_pl = scan.pipeline_layout("pl", scan_layouts);
  out.gather = scan.compute_pipeline("gather_scan", scan_pl, scan_module, "gather_scan");
  out.restore = scan.compute_pipeline("restore_scan", scan_pl, scan_module, "restore_scan");
  if (auto done = scan.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

RackDispatch sonification_rack_dispatch(uint64_t words) {
  // Rounds up to whole groups: 256 words give 1 group, 257 give 2. Zero words still give 1, so the
  // dispatch is never empty.
  const uint64_t groups = (std::max<uint64_t>(words, 1) + 255) / 256;
  RackDispatch d;
  if (groups <= kMaxGroups) {
    d.groups_x = static_cast<uint32_t>(groups);
    d.groups_y = 1;
  } else {
    d.groups_x = kMaxGroups;
    // The second dimension rounds up too, so the grid can exceed the words. A 4096 x 4096 frame
    // has 16777216 words, or 65536 groups, which become 65535 x 2.
    d.groups_y = static_cast<uint32_t>((groups + kMaxGroups - 1) / kMaxGroups);
  }
  // Invocations in one row of groups, the factor needed to number a two-dimensional dispatch
  // linearly. With 65535 groups across it is 16776960.
  d.x_stride = d.groups_x * 256;
  return d;
}

void encode_sonification_pass(const SonificationPipelines& pipelines, const GpuContext& context,
                              const SonificationGpuParams& params, wgpu::WGPUBuffer input,
                              wgpu::WGPUBuffer output, uint64_t words,
                              wgpu::WGPUCommandEncoder encoder) {
  const RackDispatch d = sonification_rack_dispatch(words);
  SonificationGpuParams block = params;
  // Whatever stride the caller set is replaced, so the block agrees with the dispatch recorded
  // below. The other fields, sample count included, go through as given.
  block.x_stride = d.x_stride;
  BufferHandle uniform = make_uniform(context, block, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(context, pipelines.rack_layout.get(), gpu_label(kStem, "bg"),
                                    {uniform.get(), input, output});
  record_compute_pass(encoder, gpu_label(kStem, "pass"), pipelines.rack.get(), bg.get(),
                      d.groups_x, d.groups_y);
}

LayerBuffer encode_sonification(const SonificationPipelines& pipelines, const GpuContext& context,
                                const SonificationGpuParams& params, uint32_t width,
                                uint32_t height, const LayerBuffer& source) {
  const uint64_t size = frame_buffer_size(width, height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  // The comparison is exact: -0.0 also takes this path, while an angle as small as 0.001 goes
  // through the scan.
  if (params.scan_angle == 0.0f) {
    CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
    encode_sonification_pass(pipelines, context, params, source.get(), out.get(),
                             uint64_t{width} * height, encoder.get());
    submit_encoder(context, std::move(encoder));
    return out;
  }
  const SonificationScanPlan plan = build_sonification_scan_plan(width, height, params.scan_angle);
  // A plan may keep no positions, and WebGPU refuses an empty binding, so the buffers hold at
  // least one word.
  const uint64_t stream_bytes = std::max<uint64_t>(uint64_t{plan.stream_length} * 4, 4);
  BufferHandle gathered = make_gpu_buffer(context, stream_bytes, wgpu::BufferUsage::Storage,
                                          gpu_label(kStem, "scan.gathered"));
  // The rack needs a separate target, since WebGPU does not let one dispatch bind a buffer as both
  // read-only and writable storage.
  BufferHandle filtered = make_gpu_buffer(context, stream_bytes, wgpu::BufferUsage::Storage,
                                          gpu_label(kStem, "scan.filtered"));
  BufferHandle geometry = make_uniform(context, plan.params, gpu_label(kStem, "scan.geometry"));
  BufferHandle rows = make_storage_with(context, std::span<const ScanSpan>(plan.rows),
                                        gpu_label(kStem, "scan.rows"));
  BindGroupHandle gather_bg =
      bind_buffers(context, pipelines.scan_layout.get(), gpu_label(kStem, "scan.bg"),
                   {geometry.get(), source.get(), gathered.get(), rows.get()});
  // Same layout as gather with the data reversed: the filtered stream is read and the frame is
  // written.
  BindGroupHandle restore_bg =
      bind_buffers(context, pipelines.scan_layout.get(), gpu_label(kStem, "scan.bg"),
                   {geometry.get(), filtered.get(), out.get(), rows.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "scan.enc"));
  // Gather covers the rotated grid, restore the source frame. The three passes must keep this
  // order, as each reads what the one before it wrote.
  record_compute_pass(encoder.get(), gpu_label(kStem, "scan.gather"), pipelines.gather.get(),
                      gather_bg.get(), workgroups_16(plan.rotated_width),
                      workgroups_16(plan.rotated_height));
  encode_sonification_pass(pipelines, context, params, gathered.get(), filtered.get(),
                           plan.stream_length, encoder.get());
  record_compute_pass(encoder.get(), gpu_label(kStem, "scan.restore"), pipelines.restore.get(),
                      restore_bg.get(), workgroups_16(width), workgroups_16(height));
  // The intermediate buffers are local and may be released on return; WebGPU keeps resources used
  // by submitted commands alive until the work is done.
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
