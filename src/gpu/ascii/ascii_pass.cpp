#include "gpu/ascii/ascii_pass.h"

#include <memory>
#include <vector>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/ascii/ascii.wgsl.inc"
    ;
constexpr BindingKind kRenderBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                           BindingKind::ReadStorage,
                                           BindingKind::ReadWriteStorage};
}  // namespace

std::expected<AsciiPipelines, std::string> build_ascii_pipelines(const GpuContext& context) {
  auto stats = build_pass_pipeline(context, "ascii_stats", kWgsl, "cell_stats",
                                   kFramePassBindings);
  if (!stats) return std::unexpected(stats.error());
  auto render = build_pass_pipeline(context, "ascii", kWgsl, "render", kRenderBindings);
  if (!render) return std::unexpected(render.error());
  return AsciiPipelines{std::move(*stats), std::move(*render)};
}

LayerBuffer encode_ascii(const AsciiPipelines& pipelines, const GpuContext& context,
                         const AsciiParams& params, const LayerBuffer& input,
                         std::span<const uint8_t> coverage) {
  // Four u32 a cell: an output "frame" four columns per cell wide.
  const LayerBuffer stats = run_standalone_pass(context, pipelines.stats, "ascii_stats", params,
                                                {input.get()}, params.cols * 4, params.rows);
  const std::vector<uint32_t> words(coverage.begin(), coverage.end());
  BufferHandle atlas = make_storage_with(context, std::span<const uint32_t>(words),
                                         gpu_label("ascii", "atlas"));
  return run_standalone_pass(context, pipelines.render, "ascii", params,
                             {stats.get(), atlas.get()}, params.width, params.height);
}

std::expected<const AsciiPipelines*, std::string> shared_ascii_pipelines() {
  using Outcome = std::expected<std::shared_ptr<const AsciiPipelines>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_ascii_pipelines(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const AsciiPipelines>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

}  // namespace quorvane::gpu
