/*
 * Reorders the pixels of fixed-length chunks along rows or columns on the GPU and mixes in the
 * previous frame, using a bottom-up merge sort whose steps are separate compute passes.
 * encode_temporal_pixel_sort creates the output and scratch buffers and records the stages in
 * order. Two scratch buffers take turns as source and destination, so each stage reads what the
 * one before it wrote. The caller owns the encoder, and the returned buffer holds the frame only
 * after that encoder's work has been submitted and run.
 */
#include "gpu/temporal/temporal_pixel_sort_pass.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/temporal/temporal_pixel_sort.wgsl.inc"
    ;
// The order is a contract: slot i here must match both the shader's binding i and the i-th buffer
// that encode_temporal_pixel_sort_pass lists. All three entry points share it.
constexpr BindingKind kSortBindings[] = {
    BindingKind::Uniform,          BindingKind::ReadStorage,      BindingKind::ReadStorage,
    BindingKind::ReadWriteStorage, BindingKind::ReadStorage,      BindingKind::ReadWriteStorage,
    BindingKind::ReadWriteStorage};

constexpr std::string_view kStem = "temporal_pixel_sort";

// Borrowed handles only; the owners are the LayerBuffers and BufferHandles of
// encode_temporal_pixel_sort. Swapping input and output therefore exchanges roles without copying
// pixels.
struct SortBuffers {
  wgpu::WGPUBuffer current, previous, bounds, input, output, pixels;
};

// One stage: its own copy of the block, bind group and compute pass.
void encode_temporal_pixel_sort_pass(const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
                                     const PassPipeline& pipeline,
                                     const TemporalPixelSortParams& block, const SortBuffers& b,
                                     uint32_t groups_x, uint32_t groups_y) {
  // Each stage needs a uniform buffer of its own because the passes only run after submission: one
  // buffer rewritten between stages would show its last span to all of them.
  BufferHandle params = make_uniform(context, block, "temporal_pixel_sort.params");
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), "temporal_pixel_sort.bind",
                                    {params.get(), b.current, b.previous, b.bounds, b.input,
                                     b.output, b.pixels});
  record_compute_pass(encoder, "temporal_pixel_sort.pass", pipeline.pipeline.get(), bg.get(),
                      groups_x, groups_y);
}
}  // namespace

void build_temporal_pixel_sort_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  static constexpr std::string_view kEntries[] = {"segment", "merge", "blend"};
  // The module is labelled quorvane.gpu.temporal_pixel_sort; the layout, the pipeline layout
  // and the three pipelines carry no product prefix.
  builder.set_label_prefix("");
  build_entry_group(builder, registry, kStem, kWgsl, kSortBindings, kEntries,
                    EntryGroupLabels{.shader = "quorvane.gpu.temporal_pixel_sort",
                                     .bgl = "temporal_pixel_sort.bgl",
                                     .pl = "temporal_pixel_sort.pl",
                                     .pipeline = "temporal_pixel_sort.pipeline"});
}

LayerBuffer encode_temporal_pixel_sort(const TemporalPixelSortPipelines& pipelines,
                                       const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
                                       const TemporalPixelSortParams& block,
                                       const LayerBuffer& current, const LayerBuffer& previous) {
  // Widened to 64 bits before multiplying, so the byte sizes below cannot wrap in 32 bits.
  const uint64_t pixels = uint64_t{block.width} * block.height;
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, "temporal_pixel_sort.out"), size);
  // Eight bytes per pixel here against four in each scratch buffer: a 1920 x 1080 frame takes
  // 16588800 bytes for the bounds and 8294400 for a and for b.
  BufferHandle bounds =
      make_gpu_buffer(context, pixels * 8, wgpu::BufferUsage::Storage, "temporal_pixel_sort.bounds");
  BufferHandle a = make_gpu_buffer(context, pixels * 4, wgpu::BufferUsage::Storage, "temporal_pixel_sort.a");
  BufferHandle b = make_gpu_buffer(context, pixels * 4, wgpu::BufferUsage::Storage, "temporal_pixel_sort.b");
  // Only the value 1 selects columns; any other value sorts along rows.
  const uint32_t lines = block.vertical == 1 ? block.width : block.height;
  const uint32_t line_length = block.vertical == 1 ? block.height : block.width;
  const uint32_t gx = workgroups_16(block.width), gy = workgroups_16(block.height);

  // Input starts as b and output as a, so segment writes a. Nothing has written b yet; it is bound
  // there because the shared layout wants every slot filled.
  SortBuffers buffers{current.get(), previous.get(), bounds.get(), b.get(), a.get(), out.get()};
  TemporalPixelSortParams stage = block;
  // Dispatched by line, not by pixel, at one workgroup for 64 lines, rounded up: 1080 rows give
  // (1080 + 63) / 64 = 17 groups.
  encode_temporal_pixel_sort_pass(context, encoder, *pipelines.segment, stage, buffers,
                                  (lines + 63) / 64, 1);
  // The span doubles until it covers a chunk. A line of 100 with interval 10 merges at spans 1, 2,
  // 4 and 8; interval 1 skips the loop.
  for (uint32_t span = 1; span < std::min(line_length, block.interval); span *= 2) {
    // Swapping before the pass makes the last result the input. WebGPU does not allow one buffer
    // to be bound as read-only and writable storage in the same dispatch, so merging in place is
    // not possible.
    std::swap(buffers.input, buffers.output);
    stage.span = span;
    encode_temporal_pixel_sort_pass(context, encoder, *pipelines.merge, stage, buffers, gx, gy);
  }
  // This last swap is needed even when no merge ran, since blend must read the most recent output.
  // In the four-merge example above that is a.
  std::swap(buffers.input, buffers.output);
  // Gives blend the caller's span back in place of the last merge width.
  stage.span = block.span;
  encode_temporal_pixel_sort_pass(context, encoder, *pipelines.blend, stage, buffers, gx, gy);
  return out;
}

std::expected<TemporalPixelSortPipelines, std::string> shared_temporal_pixel_sort_pipelines() {
  TemporalPixelSortPipelines out;
  // std::pair decays the names to const char*, so the three pairs share one type despite their
  // different literal lengths. The first failed lookup returns its error and drops the pipelines
  // already fetched.
  for (auto [entry, slot] : {std::pair{"segment", &out.segment}, std::pair{"merge", &out.merge},
                             std::pair{"blend", &out.blend}}) {
    auto got = registry_entry_pipeline(kStem, entry);
    if (!got) return std::unexpected(std::move(got.error()));
    *slot = std::move(*got);
  }
  return out;
}

}  // namespace quorvane::gpu
