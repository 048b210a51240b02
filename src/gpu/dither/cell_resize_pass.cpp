#include "gpu/dither/cell_resize_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/dither/cell_resize.wgsl.inc"
    ;

constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadWriteStorage,
                                     BindingKind::ReadStorage};

struct CellPipelines {
  PassPipeline down, up;
};

std::expected<std::shared_ptr<const CellPipelines>, std::string> shared_cell_pipelines(const GpuContext& context) {
  static OnceCell<std::expected<std::shared_ptr<const CellPipelines>, std::string>> cell;
  return cell.get_or_build([&]() -> std::expected<std::shared_ptr<const CellPipelines>, std::string> {
    auto down = build_pass_pipeline(context, "resize.cell.down", kWgsl, "downsample", kBindings);
    if (!down) return std::unexpected(std::move(down.error()));
    auto up = build_pass_pipeline(context, "resize.cell.up", kWgsl, "nearest_upsample", kBindings);
    if (!up) return std::unexpected(std::move(up.error()));
    return std::make_shared<const CellPipelines>(CellPipelines{std::move(*down), std::move(*up)});
  });
}

LayerBuffer run_cell(const GpuContext& context, const PassPipeline& record, std::string_view stem,
                     const CellParams& p, const LayerBuffer& input, const LayerBuffer& orig) {
  BufferHandle block = make_uniform(context, p, gpu_label(stem, "params"));
  LayerBuffer out = create_layer_scratch_buffer(context, p.out_width, p.out_height, gpu_label(stem, "out"));
  BindGroupHandle bg =
      bind_buffers(context, record.layout.get(), gpu_label(stem, "bg"), {block.get(), input.get(), out.get(), orig.get()});
  CommandEncoderHandle enc = make_encoder(context, gpu_label(stem, "enc"));
  record_compute_pass(enc.get(), gpu_label(stem, "pass"), record.pipeline.get(), bg.get(), workgroups_16(p.out_width),
                      workgroups_16(p.out_height));
  submit_encoder(context, std::move(enc));
  return out;
}

}  // namespace

std::expected<LayerBuffer, std::string> encode_cell_downsample(const GpuContext& context, const LayerBuffer& input,
                                                               uint32_t w, uint32_t h, uint32_t cell) {
  auto pipelines = shared_cell_pipelines(context);
  if (!pipelines) return std::unexpected(pipelines.error());
  const uint32_t c = std::max(cell, 1u);
  const CellParams p{w, h, (w + c - 1) / c, (h + c - 1) / c, c};
  return run_cell(context, (*pipelines)->down, "resize.cell.down", p, input, input);
}

std::expected<LayerBuffer, std::string> encode_cell_upsample(const GpuContext& context, const LayerBuffer& small,
                                                             const LayerBuffer& source, uint32_t w, uint32_t h,
                                                             uint32_t cell) {
  auto pipelines = shared_cell_pipelines(context);
  if (!pipelines) return std::unexpected(pipelines.error());
  const uint32_t c = std::max(cell, 1u);
  const CellParams p{(w + c - 1) / c, (h + c - 1) / c, w, h, c};
  return run_cell(context, (*pipelines)->up, "resize.cell.up", p, small, source);
}

std::expected<LayerBuffer, std::string> dither_pass_resident(const DitherParams& params, uint32_t cell,
                                                             const LayerBuffer& frame, const LayerBuffer& source,
                                                             std::span<const float> matrix,
                                                             std::span<const Vec4f> pal_adj,
                                                             std::span<const Vec4f> pal_orig) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_dither_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (params.cell > 1 || cell < 2) {
    return encode_dither_pass(**pipeline, **context, params, frame, matrix, pal_adj, pal_orig);
  }
  auto small = encode_cell_downsample(**context, frame, params.width, params.height, cell);
  if (!small) return small;
  DitherParams p = params;
  p.width = (params.width + cell - 1) / cell;
  p.height = (params.height + cell - 1) / cell;
  p.cell = 1;
  LayerBuffer done = encode_dither_pass(**pipeline, **context, p, *small, matrix, pal_adj, pal_orig);
  return encode_cell_upsample(**context, done, source, params.width, params.height, cell);
}

std::expected<LayerBuffer, std::string> modulated_diffuse_resident(
    uint32_t w, uint32_t h, uint32_t cell, const LayerBuffer& source,
    const std::function<ModulatedDiffuseParams(uint32_t, uint32_t)>& block_for, std::span<const Vec4f> ladder) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_modulated_diffuse_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (cell < 2) return encode_modulated_diffuse_pass(**pipeline, **context, block_for(w, h), source, ladder);
  auto small = encode_cell_downsample(**context, source, w, h, cell);
  if (!small) return small;
  const uint32_t sw = (w + cell - 1) / cell, sh = (h + cell - 1) / cell;
  LayerBuffer done = encode_modulated_diffuse_pass(**pipeline, **context, block_for(sw, sh), *small, ladder);
  return encode_cell_upsample(**context, done, source, w, h, cell);
}

}  // namespace quorvane::gpu
