/*
 * Turns a frame into glyph cells with two compute passes of one WGSL program. `cell_stats` reduces
 * the input to four words a cell, and `render` builds the output from those words and the uploaded
 * atlas, without binding the input frame. The builders register the entry points under the same
 * group names that shared_ascii_pipelines looks up, so the two places have to change together.
 */
#include "gpu/ascii/ascii_pass.h"

#include <memory>
#include <vector>

#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/ascii/ascii.wgsl.inc"
    ;
// The order is block, statistics, atlas, output, and encode_ascii passes its buffers in that same
// order.
constexpr BindingKind kRenderBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                           BindingKind::ReadStorage,
                                           BindingKind::ReadWriteStorage};
constexpr std::string_view kStatsEntry[] = {"cell_stats"};
constexpr std::string_view kRenderEntry[] = {"render"};
}  // namespace

void build_ascii_stats_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "ascii_stats", kWgsl, kFramePassBindings, kStatsEntry);
}

void build_ascii_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "ascii", kWgsl, kRenderBindings, kRenderEntry);
}

LayerBuffer encode_ascii(const AsciiPipelines& pipelines, const GpuContext& context,
                         const AsciiParams& params, const LayerBuffer& input,
                         std::span<const uint8_t> coverage) {
  // Four u32 a cell: an output "frame" four columns per cell wide.
  const LayerBuffer stats = run_standalone_pass(context, *pipelines.stats, "ascii_stats", params,
                                                {input.get()}, params.cols * 4, params.rows);
  // WGSL has no 8-bit storage element, so each byte is widened first: 1000 coverage bytes upload
  // as 4000.
  const std::vector<uint32_t> words(coverage.begin(), coverage.end());
  BufferHandle atlas = make_storage_with(context, std::span<const uint32_t>(words),
                                         gpu_label("ascii", "atlas"));
  return run_standalone_pass(context, *pipelines.render, "ascii", params,
                             {stats.get(), atlas.get()}, params.width, params.height);
}

std::expected<AsciiPipelines, std::string> shared_ascii_pipelines() {
  auto stats = registry_entry_pipeline("ascii_stats", kStatsEntry[0]);
  // A failure here returns before the render entry is looked up, so the caller gets both pointers
  // or an error.
  if (!stats) return std::unexpected(stats.error());
  auto render = registry_entry_pipeline("ascii", kRenderEntry[0]);
  if (!render) return std::unexpected(render.error());
  return AsciiPipelines{stats->get(), render->get()};  // kept alive by the registry
}

}  // namespace quorvane::gpu
