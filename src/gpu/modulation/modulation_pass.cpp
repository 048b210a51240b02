/*
 * Colours a frequency-modulated carrier on the GPU in one or two compute passes. The parameters
 * are first turned into a plan, which picks the entry points and dispatch sizes and also yields
 * the timer's pass names. Encoding then binds one group that both passes share, records the stamp
 * pass ahead of the render pass that follows it, and submits them in one encoder. The stamp buffer
 * is the state that links the two passes. The four pipelines come from the registry row built
 * here, so the plan, the names and the entry order have to change together.
 */
#include "gpu/modulation/modulation_pass.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"
#include "gpu/resize/resize_pass.h"
#include "gpu/timing/gpu_pass_timing.h"

namespace quorvane::gpu {
namespace {

constexpr std::string_view kWgsl =
#include "gpu/modulation/modulation.wgsl.inc"
    ;

constexpr std::string_view kStem = "modulation";
// Workgroups a dispatch may have along one dimension.
constexpr uint32_t kModulationMaxGroups = 65535;
// stamp, horizontal stamp, render, linear stamped render.
constexpr std::string_view kEntries[] = {"stamp_pixel_carrier", "stamp_horizontal_pixel_carrier", "main",
                                         "render_linear_stamped_parallel"};

struct ModulationPipelines {
  std::array<std::shared_ptr<const PassPipeline>, 4> passes;  // in the order of kEntries
};

// Looks up the four programs in the order of kEntries and stops at the first failure with its
// error text, so a caller gets either a full set or none.
std::expected<ModulationPipelines, std::string> pipelines() {
  ModulationPipelines out;
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    auto got = registry_entry_pipeline(kStem, kEntries[i]);
    if (!got) return std::unexpected(got.error());
    out.passes[i] = *got;  // kept alive by the process-wide registry
  }
  return out;
}

// One compute pass, with the timer's timestamp writes of pass `index` when timing is on.
void record_timed_pass(wgpu::WGPUCommandEncoder encoder, std::string_view label,
                       wgpu::WGPUComputePipeline pipeline, wgpu::WGPUBindGroup group,
                       std::array<uint32_t, 2> groups, const std::optional<GpuPassTimer>& timer,
                       size_t index) {
  if (!timer) {
    record_compute_pass(encoder, label, pipeline, group, groups[0], groups[1]);
    return;
  }
  // The descriptor points at this local, so it has to live until the pass has begun.
  const wgpu::WGPUPassTimestampWrites writes = timer->timestamp_writes(index);
  wgpu::WGPUComputePassDescriptor desc{};
  desc.label = wgpu::to_view(label);
  desc.timestampWrites = &writes;
  ComputePassHandle pass(wgpu::api().CommandEncoderBeginComputePass(encoder, &desc));
  wgpu::api().ComputePassEncoderSetPipeline(pass.get(), pipeline);
  wgpu::api().ComputePassEncoderSetBindGroup(pass.get(), 0, group, 0, nullptr);
  // With a zero count the dispatch is skipped, but the pass is still begun and ended, so its
  // timestamps are written all the same.
  if (groups[0] != 0 && groups[1] != 0) {
    wgpu::api().ComputePassEncoderDispatchWorkgroups(pass.get(), groups[0], groups[1], 1);
  }
  wgpu::api().ComputePassEncoderEnd(pass.get());
}

// Stores the popped scope's error type in the variable passed as userdata1.
void scope_popped(wgpu::WGPUEnum, wgpu::WGPUEnum type, wgpu::WGPUStringView, void* out, void*) {
  *static_cast<wgpu::WGPUEnum*>(out) = type;
}

// The pass timer when timing is on and the device accepts its query set; a device that
// rejects the query set runs the passes untimed instead of failing them.
std::optional<GpuPassTimer> checked_pass_timer(const GpuContext& context,
                                               std::span<const std::string_view> names) {
  if (!context.gpu_timing) return std::nullopt;
  // The scope catches a validation error from creating the query set, so it is opened before the
  // timer is made and popped right after.
  wgpu::api().DevicePushErrorScope(context.device.get(), wgpu::ErrorFilter::Validation);
  std::optional<GpuPassTimer> timer =
      begin_gpu_pass_timer(context.device.get(), true, "modulation", names);
  wgpu::WGPUEnum type = wgpu::ErrorType::NoError;
  wgpu::WGPUPopErrorScopeCallbackInfo info{};
  // In this mode the callback runs inside a wait on the future, so the wait below is what fills
  // `type`, a local whose address the callback holds.
  info.mode = wgpu::CallbackMode::WaitAnyOnly;
  info.callback = scope_popped;
  info.userdata1 = &type;
  wait_gpu_future(context, wgpu::api().DevicePopErrorScope(context.device.get(), info), UINT64_MAX);
  if (type != wgpu::ErrorType::NoError) return std::nullopt;
  return timer;
}

}  // namespace

void build_modulation_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  using K = BindingKind;
  // In binding order: parameters, input frame, output frame, palette, stamp mask. The buffer list
  // in encode_modulation has to keep this order.
  static constexpr BindingKind kBindings[] = {K::Uniform, K::ReadStorage, K::ReadWriteStorage,
                                              K::ReadStorage, K::ReadWriteStorage};
  build_entry_group(builder, registry, kStem, kWgsl, kBindings, kEntries);
}

// The position of a name is the timer index of its pass: the render pass has index 1 after a stamp
// pass and index 0 without one.
std::vector<std::string_view> modulation_pass_names(const ModulationPlan& plan) {
  std::vector<std::string_view> names;
  if (plan.stamp == ModulationStamp::general) names.push_back("stamp_general");
  if (plan.stamp == ModulationStamp::horizontal) names.push_back("stamp_horizontal_pixel");
  names.push_back(plan.render == ModulationRender::linear_stamped_parallel ? "linear_stamped_render"
                                                                           : "render");
  return names;
}

// Both divisions round up. With 64 lanes, 2,073,600 invocations need 32,400 groups and give
// (32400, 1), while 8,294,400 need 129,600 groups and give (65535, 2). The second form covers
// 131,070 groups, so a dispatch can run more invocations than `count`. A count of 0 gives (0, 1),
// which is why most callers raise it to 1 first.
std::array<uint32_t, 2> modulation_groups(uint64_t count, uint32_t lanes) {
  const uint64_t groups = (count + lanes - 1) / lanes;
  if (groups > 65535) return {65535, static_cast<uint32_t>((groups + 65534) / 65535)};
  return {static_cast<uint32_t>(groups), 1};
}

// Radial mode takes precedence over the carrier shape: it gets the general stamp and the `lines`
// render whatever the shape is. Otherwise shapes 1 and 2 get a stamp pass, and other shapes run
// the render pass alone.
ModulationPlan modulation_plan(const ModulationParams& p) {
  ModulationPlan plan;
  const bool radial = p.broadcast_mode == 1;
  const bool stamped = p.carrier_shape == 1 || p.carrier_shape == 2;
  if (radial || stamped) {
    // The float tests are exact on purpose of selection: a slope of 0.001 already falls back to
    // the general stamp. There must also be one line per pixel row, and an infinite or NaN
    // pixels_per_line is turned away.
    const bool horizontal = !radial && p.carrier_shape == 1 && p.major_x != 0 && p.slope == 0.0f &&
                            p.line_off == 0.0f && p.n_lines == p.height && p.sin_t == 0.0f &&
                            p.cos_t == 1.0f && std::isfinite(p.pixels_per_line);
    if (horizontal) {
      plan.stamp = ModulationStamp::horizontal;
      // Groups of 32 lines here against 64 in the general stamp: 1080 lines give (1080 + 31) / 32
      // = 34 groups.
      plan.stamp_groups = modulation_groups(std::max(p.n_lines, 1u), 32);
    } else {
      plan.stamp = ModulationStamp::general;
      // The work is counted in rays when radial and in lines otherwise. The default ray_count of
      // 64 fills one group.
      plan.stamp_groups = modulation_groups(std::max(radial ? p.ray_count : p.n_lines, 1u), 64);
    }
  }
  if (radial) {
    // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32. It is then
    // capped at the largest 32-bit count, which gives (65535, 1025).
    plan.render_groups = modulation_groups(std::min<uint64_t>(uint64_t{p.width} * p.height, 4294967295u), 64);
  } else if (const uint32_t major = p.major_x != 0 ? p.width : p.height;
             stamped && p.color_source != 3 &&
             (std::max(major, 1u) + 63) / 64 <= kModulationMaxGroups &&
             std::max(p.n_lines, 1u) <= kModulationMaxGroups) {
    // One workgroup row per line: beyond 65535 lines (or steps in 64s) the dispatch would be
    // refused and the frame left transparent, so such frames take the per-line walk, which
    // writes the same pixels.
    plan.render = ModulationRender::linear_stamped_parallel;
    // Columns are steps along the major axis in 64s, rows are lines: a major length of 1920 with
    // 1080 lines gives (30, 1080).
    plan.render_groups = {(std::max(major, 1u) + 63) / 64, std::max(p.n_lines, 1u)};
  } else {
    // Here plan.render keeps its default, `lines`, with 64 lines to a group: 1080 lines give (17,
    // 1). Stamped carriers with color_source 3 also end up here, after their stamp pass.
    plan.render_groups = modulation_groups(std::max(p.n_lines, 1u), 64);
  }
  return plan;
}

std::expected<LayerBuffer, std::string> encode_modulation(const GpuContext& context,
                                                          const ModulationParams& params,
                                                          const ModulationPalette& palette,
                                                          const LayerBuffer& input) {
  auto pipes = pipelines();
  if (!pipes) return std::unexpected(pipes.error());
  // These indices follow the order of kEntries, so reordering that table would silently swap the
  // programs.
  const PassPipeline& stamp_general = *pipes->passes[0];
  const PassPipeline& stamp_horizontal = *pipes->passes[1];
  const PassPipeline& render_lines = *pipes->passes[2];
  const PassPipeline& render_stamped = *pipes->passes[3];
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, "quorvane.gpu.modulation.out"), size);
  BufferHandle block = make_uniform(context, params, "quorvane.gpu.modulation.params");
  BufferHandle lut = make_storage_with(context, std::span<const uint32_t>(palette), "quorvane.gpu.modulation.palette");
  // A new buffer starts zeroed: the stamp mask needs no clearing.
  BufferHandle stamp = make_gpu_buffer(context, size, kReadOnlyDataUsage, "quorvane.gpu.modulation.stamp");
  // The four programs share one layout, so a group made from the `lines` layout fits whichever
  // pair the plan picks. The stamp buffer is bound even when no stamp pass runs, since the layout
  // has five bindings.
  BindGroupHandle group = bind_buffers(context, render_lines.layout.get(), "quorvane.gpu.modulation.bg",
                                       {block.get(), input.get(), out.get(), lut.get(), stamp.get()});
  const ModulationPlan plan = modulation_plan(params);
  CommandEncoderHandle enc = make_encoder(context, "quorvane.gpu.modulation.enc");
  const std::vector<std::string_view> names = modulation_pass_names(plan);
  std::optional<GpuPassTimer> timer = checked_pass_timer(context, names);
  size_t index = 0;
  if (plan.stamp != ModulationStamp::none) {
    const PassPipeline& pipeline = plan.stamp == ModulationStamp::horizontal ? stamp_horizontal : stamp_general;
    // The increment moves the render pass on to the next timer index. The render pass can read the
    // mask because WebGPU orders storage access between passes of one encoder.
    record_timed_pass(enc.get(), "quorvane.gpu.modulation.stamp_pass", pipeline.pipeline.get(), group.get(),
                      plan.stamp_groups, timer, index++);
  }
  const PassPipeline& render = plan.render == ModulationRender::linear_stamped_parallel ? render_stamped : render_lines;
  record_timed_pass(enc.get(), "quorvane.gpu.modulation.render_pass", render.pipeline.get(), group.get(),
                    plan.render_groups, timer, index);
  // The resolve is recorded after both passes and before the encoder is given up. The timer is
  // finished after the submit, as the timestamps do not exist until the work runs.
  if (timer) resolve_gpu_pass_timer(*timer, enc.get());
  submit_encoder(context, std::move(enc));
  if (timer) finish_gpu_pass_timer(std::move(*timer), context);
  return out;
}

}  // namespace quorvane::gpu
