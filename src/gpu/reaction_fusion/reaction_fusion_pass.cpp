/*
 * Renders a reaction-fusion pattern into a new frame buffer with up to five compute passes
 * recorded in one encoder. When the source has influence, the input is first reduced to a
 * quarter-size grid and blurred along x and then y, each pass writing the buffer that the next one
 * reads. Output modes 6 to 9 add a field pass ahead of the main pass. All passes share one bind
 * group layout, so bindings a pass has no real data for get four-byte placeholder buffers.
 */
#include "gpu/reaction_fusion/reaction_fusion_pass.h"

#include <memory>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"
#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {
namespace {

constexpr std::string_view kWgsl =
#include "gpu/reaction_fusion/reaction_fusion.wgsl.inc"
    ;

constexpr std::string_view kStem = "reaction_fusion";
// pipelines() picks its results by position in this list, so a change of order here must be
// repeated there.
constexpr std::string_view kEntries[] = {"prepare_source", "blur_x", "blur_y", "generate_field", "main"};

// The registry's pipelines of the group (kept alive by the process-wide registry).
struct FusionPipelines {
  // Plain handles that own nothing; they stay valid only as long as the registry holds the
  // pipelines.
  wgpu::WGPUBindGroupLayout layout = nullptr;
  wgpu::WGPUComputePipeline prepare = nullptr, blur_x = nullptr, blur_y = nullptr, field = nullptr,
                            main = nullptr;
};

std::expected<FusionPipelines, std::string> pipelines() {
  wgpu::WGPUComputePipeline got[std::size(kEntries)] = {};
  FusionPipelines out;
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    auto pass = registry_entry_pipeline(kStem, kEntries[i]);
    if (!pass) return std::unexpected(pass.error());
    got[i] = (*pass)->pipeline.get();
    // Overwritten on each turn, so the layout of the last entry is used for every pass. That works
    // because all five entries are built as one group from one binding list.
    out.layout = (*pass)->layout.get();
  }
  out.prepare = got[0];
  out.blur_x = got[1];
  out.blur_y = got[2];
  out.field = got[3];
  out.main = got[4];
  return out;
}

}  // namespace

void build_reaction_fusion_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  using K = BindingKind;
  // In binding order: parameters, input frame, colour table, output frame, then a buffer to write
  // and a buffer to read. Every bind group made below has to follow this order.
  static constexpr BindingKind kBindings[] = {K::Uniform,          K::ReadStorage,      K::ReadStorage,
                                              K::ReadWriteStorage, K::ReadWriteStorage, K::ReadStorage};
  build_entry_group(builder, registry, kStem, kWgsl, kBindings, kEntries);
}

std::expected<LayerBuffer, std::string> encode_reaction_fusion(const GpuContext& context,
                                                               const PatternParams& params,
                                                               const LayerBuffer& input,
                                                               const FusionColorTable& lut) {
  auto pipes = pipelines();
  if (!pipes) return std::unexpected(pipes.error());
  const FusionPipelines& fp = *pipes;
  const uint32_t w = params.width;
  const uint32_t h = params.height;
  // A frame beyond the largest storage binding cannot be bound by the passes (the device
  // rejects their bind groups and the material would come out transparent).
  if (auto fits = check_frame_binding(context, "reaction fusion", w, h); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // In other modes the field shrinks to four bytes, because the layout still demands a buffer at
  // that binding. Mode 5 gets the small one, mode 6 a full frame.
  const bool uses_field = params.output_mode >= 6 && params.output_mode <= 9;
  const uint64_t size = frame_buffer_size(w, h);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, "quorvane.gpu.reaction_fusion.out"), size);
  BufferHandle field = make_gpu_buffer(context, uses_field ? size : 4, kLayerUsage, "quorvane.gpu.reaction_fusion.field");
  BufferHandle block = make_uniform(context, params, "quorvane.gpu.reaction_fusion.params");
  BufferHandle table = make_storage_with(context, std::span<const uint32_t>(lut), "quorvane.gpu.reaction_fusion.lut");
  CommandEncoderHandle enc = make_encoder(context, "quorvane.gpu.reaction_fusion.enc");
  BufferHandle source;
  BufferHandle seed;
  BufferHandle blurred_x;
  // A zero, negative or NaN influence takes the other branch and skips the three source passes.
  if (params.source_influence > 0.0f) {
    // Rounds up so that a partial block at the edge still gets a cell: a width of 1920 gives 480
    // and 1921 gives 481. The grid holds four bytes a cell, and the lower limit of four keeps the
    // buffer from being empty.
    const uint32_t sw = (w + 3) / 4;
    const uint32_t sh = (h + 3) / 4;
    const uint64_t grid = std::max<uint64_t>(uint64_t{sw} * sh * 4, 4);
    seed = make_gpu_buffer(context, grid, kLayerUsage, "quorvane.gpu.reaction_fusion.source_seed");
    blurred_x = make_gpu_buffer(context, grid, kLayerUsage, "quorvane.gpu.reaction_fusion.source_blur");
    source = make_gpu_buffer(context, grid, kLayerUsage, "quorvane.gpu.reaction_fusion.source");
    // Stands in for the read buffer of the first pass, which has no earlier result to take.
    BufferHandle placeholder = make_gpu_buffer(context, 4, kLayerUsage, "quorvane.gpu.reaction_fusion.source_placeholder");
    // Only the last two bindings change from pass to pass. WebGPU does not allow one buffer to be
    // bound as writable and read-only storage in the same dispatch, so each pass needs separate
    // buffers for its result and its input.
    const auto group = [&](wgpu::WGPUBuffer written, wgpu::WGPUBuffer read, std::string_view label) {
      return bind_buffers(context, fp.layout, label,
                          {block.get(), input.get(), table.get(), out.get(), written, read});
    };
    BindGroupHandle prepare = group(seed.get(), placeholder.get(), "quorvane.gpu.reaction_fusion.source_bg");
    BindGroupHandle bx = group(blurred_x.get(), seed.get(), "quorvane.gpu.reaction_fusion.blur_x_bg");
    BindGroupHandle by = group(source.get(), blurred_x.get(), "quorvane.gpu.reaction_fusion.blur_y_bg");
    record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.source_pass", fp.prepare, prepare.get(),
                        workgroups_16(sw), workgroups_16(sh));
    record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.blur_pass", fp.blur_x, bx.get(),
                        workgroups_16(sw), workgroups_16(sh));
    record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.blur_pass", fp.blur_y, by.get(),
                        workgroups_16(sw), workgroups_16(sh));
  } else {
    source = make_gpu_buffer(context, 4, kLayerUsage, "quorvane.gpu.reaction_fusion.source_placeholder");
  }
  // Serves both the field pass and the main pass: the field is bound as writable in each, and the
  // source is either the blurred grid or the placeholder.
  BindGroupHandle group = bind_buffers(context, fp.layout, "quorvane.gpu.reaction_fusion.bg",
                                       {block.get(), input.get(), table.get(), out.get(), field.get(), source.get()});
  // Recorded before the main pass so that the field's contents are written by the time main runs.
  if (uses_field) {
    record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.field_pass", fp.field, group.get(),
                        workgroups_16(w), workgroups_16(h));
  }
  record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.pass", fp.main, group.get(), workgroups_16(w),
                      workgroups_16(h));
  // Nothing runs before this point, and the function returns without waiting for the GPU. The
  // returned buffer can be used by work submitted later to the same queue.
  submit_encoder(context, std::move(enc));
  return out;
}

// Uses the process's shared GPU context, for callers that have none at hand, and passes its error
// on when there is no context.
std::expected<LayerBuffer, std::string> reaction_fusion_resident(const PatternParams& params,
                                                                 const LayerBuffer& input,
                                                                 const FusionColorTable& lut) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  return encode_reaction_fusion(**context, params, input, lut);
}

}  // namespace quorvane::gpu
