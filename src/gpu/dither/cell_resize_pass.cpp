/*
 * Runs dithering and modulated diffusion at a coarser cell size: the frame is shrunk by the cell,
 * the effect runs on the small frame, and the result is enlarged to full size. The two resize
 * passes share one shader, one binding layout and one registry group, with an entry point each.
 * Passes go into the caller's batch in dependency order, since each reads what the one before it
 * wrote. Cells below 2 skip both resizes.
 */
#include "gpu/dither/cell_resize_pass.h"

#include <memory>

#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/dither/cell_resize.wgsl.inc"
    ;

// The order must match the buffers that record_cell binds: parameters, input, output, original.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadWriteStorage,
                                     BindingKind::ReadStorage};

// The encode functions look pipelines up by these names, so a renamed entry has to change there
// too.
constexpr std::string_view kCellEntries[] = {"downsample", "nearest_upsample"};

// Records one cell pass into the batch: output `quorvane.gpu.<stem>.out`.
LayerBuffer record_cell(const GpuContext& context, ResidentBatch& batch, const PassPipeline& record,
                        std::string_view stem, const CellParams& p, const LayerBuffer& input,
                        const LayerBuffer& orig) {
  BufferHandle block = make_uniform(context, p, gpu_label(stem, "params"));
  LayerBuffer out = create_layer_scratch_buffer(context, p.out_width, p.out_height, gpu_label(stem, "out"));
  // The layout has four slots for both entries, so `orig` must be supplied even for the
  // downsample, which passes its input twice. That is allowed because both slots are read-only.
  BindGroupHandle bg =
      bind_buffers(context, record.layout.get(), gpu_label(stem, "bg"), {block.get(), input.get(), out.get(), orig.get()});
  // The dispatch is sized by the output in both directions: few cells when shrinking, the full
  // frame when enlarging.
  record_compute_pass(resident_batch_encoder(context, batch), gpu_label(stem, "pass"), record.pipeline.get(),
                      bg.get(), workgroups_16(p.out_width), workgroups_16(p.out_height));
  count_resident_pass(context, batch);
  return out;
}

// Blocks of c covering n (without n + c - 1, which wraps for the largest cells).
uint32_t cells(uint32_t n, uint32_t c) {
  // Rounds up, so a partial block at the edge counts as a whole one: n = 10, c = 4 gives 2 + 1 =
  // 3, while n = 8 gives 2. `c` must not be 0; callers clamp it or have already ruled out values
  // below 2.
  return n / c + (n % c != 0 ? 1u : 0u);
}

}  // namespace

void build_cell_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "resize.cell", kWgsl, kBindings, kCellEntries);
}

// `w` and `h` are the full frame's size. A 1920 x 1080 frame with a cell of 7 yields a 275 x 155
// buffer, since both divisions leave a remainder.
std::expected<LayerBuffer, std::string> encode_cell_downsample(const GpuContext& context, ResidentBatch& batch,
                                                               const LayerBuffer& input, uint32_t w, uint32_t h,
                                                               uint32_t cell) {
  auto pipeline = registry_entry_pipeline("resize.cell", "downsample");
  if (!pipeline) return std::unexpected(pipeline.error());
  // Turns a cell of 0 into 1, which keeps cells() from dividing by zero and makes the pass keep
  // the frame's size.
  const uint32_t c = std::max(cell, 1u);
  const CellParams p{w, h, cells(w, c), cells(h, c), c};
  return record_cell(context, batch, **pipeline, "resize.cell.down", p, input, input);
}

// `w` and `h` are the size to produce, not that of `small`. They and `cell` must equal the values
// given to the downsample, because the size of `small` is derived from them again.
std::expected<LayerBuffer, std::string> encode_cell_upsample(const GpuContext& context, ResidentBatch& batch,
                                                             const LayerBuffer& small, const LayerBuffer& source,
                                                             uint32_t w, uint32_t h, uint32_t cell) {
  auto pipeline = registry_entry_pipeline("resize.cell", "nearest_upsample");
  if (!pipeline) return std::unexpected(pipeline.error());
  const uint32_t c = std::max(cell, 1u);
  const CellParams p{cells(w, c), cells(h, c), w, h, c};
  return record_cell(context, batch, **pipeline, "resize.cell.up", p, small, source);
}

std::expected<LayerBuffer, std::string> dither_pass_resident(ResidentBatch& batch, const DitherParams& params,
                                                             uint32_t cell, const LayerBuffer& frame,
                                                             const LayerBuffer& source, std::span<const float> matrix,
                                                             std::span<const Vec4f> pal_adj,
                                                             std::span<const Vec4f> pal_orig) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_dither_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  const GpuContext& ctx = **context;
  const auto dither = [&](const DitherParams& p, const LayerBuffer& in) {
    LayerBuffer out =
        record_dither_pass(**pipeline, ctx, resident_batch_encoder(ctx, batch), p, in, matrix, pal_adj, pal_orig);
    count_resident_pass(ctx, batch);
    return out;
  };
  // A params.cell above 1 goes to the dither pass unchanged, with no resizing around it; otherwise
  // a `cell` of 0 or 1 means there is nothing to shrink.
  if (params.cell > 1 || cell < 2) return dither(params, frame);
  auto small = encode_cell_downsample(ctx, batch, frame, params.width, params.height, cell);
  if (!small) return small;
  // The copy describes the small frame: 1920 x 1080 with a cell of 4 is dithered as 480 x 270. Its
  // own cell is set to 1 because each small pixel already stands for a whole cell.
  DitherParams p = params;
  p.width = cells(params.width, cell);
  p.height = cells(params.height, cell);
  p.cell = 1;
  LayerBuffer done = dither(p, *small);
  // The original handed to the upsample is `source`, which may differ from the `frame` that was
  // shrunk and dithered.
  return encode_cell_upsample(ctx, batch, done, source, params.width, params.height, cell);
}

std::expected<LayerBuffer, std::string> modulated_diffuse_resident(ResidentBatch& batch, uint32_t w, uint32_t h,
                                                                   const ModulatedDiffuseSetup& setup,
                                                                   const LayerBuffer& source) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_modulated_diffuse_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  const GpuContext& ctx = **context;
  // Derives the parameters from the size it is given, so the same setup serves both the full frame
  // and the shrunk one.
  const auto march = [&](uint32_t fw, uint32_t fh, const LayerBuffer& in) {
    LayerBuffer out = record_modulated_diffuse_pass(**pipeline, ctx, resident_batch_encoder(ctx, batch),
                                                    modulated_diffuse_params(setup, fw, fh), in, setup.ladder);
    count_resident_pass(ctx, batch);
    return out;
  };
  const uint32_t cell = setup.cell;
  // At full size the march reads `source` directly and its output is the result; no cell pass is
  // recorded.
  if (cell < 2) return march(w, h, source);
  auto small = encode_cell_downsample(ctx, batch, source, w, h, cell);
  if (!small) return small;
  LayerBuffer done = march(cells(w, cell), cells(h, cell), *small);
  // Unlike in the dither path, one buffer plays both roles here: `source` was shrunk above and is
  // also the original for the upsample.
  return encode_cell_upsample(ctx, batch, done, source, w, h, cell);
}

}  // namespace quorvane::gpu
