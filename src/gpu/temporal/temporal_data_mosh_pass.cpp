/*
 * Records two dependent compute passes, a search over blocks and a reconstruction over pixels,
 * which share one set of buffers including the per-block vectors. The layer version only records
 * into the caller's encoder. The byte version wraps it with a size check, uploads, submission and
 * read-back. Pipelines come from the registry by entry name.
 */
#include "gpu/temporal/temporal_data_mosh_pass.h"

#include <memory>
#include <utility>

#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/temporal/temporal_data_mosh.wgsl.inc"
    ;
constexpr BindingKind kMoshBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                         BindingKind::ReadStorage, BindingKind::ReadWriteStorage,
                                         BindingKind::ReadWriteStorage};
constexpr std::string_view kStem = "temporal_data_mosh";
}  // namespace

void build_temporal_data_mosh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  // These names are looked up again when the shared pipelines are fetched, so both places must
  // change together.
  static constexpr std::string_view kEntries[] = {"search", "reconstruct"};
  // Both pipelines carry the label quorvane.gpu.temporal_data_mosh.pipeline.
  build_entry_group(builder, registry, kStem, kWgsl, kMoshBindings, kEntries,
                    EntryGroupLabels{.pipeline = "pipeline"});
}

LayerBuffer encode_temporal_data_mosh_pass(const TemporalDataMoshPipelines& pipelines,
                                           const GpuContext& context,
                                           wgpu::WGPUCommandEncoder encoder,
                                           const TemporalDataMoshParams& block,
                                           const LayerBuffer& current, const LayerBuffer& previous) {
  const uint32_t width = block.width, height = block.height;
  const uint32_t block_px = block.block_size, blocks_x = block.blocks_across;
  // Rounds up so that a partial bottom row gets its own blocks: height 1080 with blocks of 16
  // gives 68. A block size of 0 would divide by zero here.
  const uint32_t blocks_y = (height + block_px - 1) / block_px;
  const uint64_t size = frame_buffer_size(width, height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  // Eight bytes a block: 120 x 68 blocks take 65280 bytes. The block's own count across is used,
  // so it must already be rounded up (1920 / 16 = 120), or the buffer and the search dispatch
  // would miss columns.
  BufferHandle vectors = make_gpu_buffer(context, uint64_t{blocks_x} * blocks_y * 8,
                                         wgpu::BufferUsage::Storage, gpu_label(kStem, "vectors"));
  BufferHandle params = make_uniform(context, block, gpu_label(kStem, "params"));
  // Listed in the slot order of the binding table. Both passes bind the same vectors buffer, which
  // carries the search result over to the reconstruction.
  const wgpu::WGPUBuffer buffers[] = {params.get(), current.get(), previous.get(), vectors.get(),
                                      out.get()};
  BindGroupHandle search_bg =
      bind_buffers(context, pipelines.search->layout.get(), gpu_label(kStem, "bg"), buffers);
  BindGroupHandle reconstruct_bg =
      bind_buffers(context, pipelines.reconstruct->layout.get(), gpu_label(kStem, "bg"), buffers);
  // The search is dispatched by blocks, not pixels, and must come first, because the
  // reconstruction depends on its vectors.
  record_compute_pass(encoder, gpu_label(kStem, "pass"), pipelines.search->pipeline.get(),
                      search_bg.get(), blocks_x, blocks_y);
  record_compute_pass(encoder, gpu_label(kStem, "reconstruct"), pipelines.reconstruct->pipeline.get(),
                      reconstruct_bg.get(), workgroups_16(width), workgroups_16(height));
  // The output holds no result until the caller submits the encoder.
  return out;
}

std::expected<std::vector<uint8_t>, std::string> encode_temporal_data_mosh(
    const TemporalDataMoshPipelines& pipelines, const GpuContext& context,
    const TemporalDataMoshParams& block, std::span<const uint8_t> current,
    std::span<const uint8_t> previous) {
  const uint32_t width = block.width, height = block.height;
  // A frame beyond one storage binding would leave the bind groups refused and the output
  // never written: the read-back would answer a transparent frame.
  if (auto fits = check_frame_binding(context, "gpu_temporal_data_mosh", width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // Each span must hold a full frame of the block's width and height, four bytes a pixel.
  const LayerBuffer cur = upload_layer_buffer(context, current);
  const LayerBuffer prev = upload_layer_buffer(context, previous);
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  const LayerBuffer out = encode_temporal_data_mosh_pass(pipelines, context, encoder.get(), block,
                                                         cur, prev);
  // Submission has to precede the read-back, which would otherwise copy a frame not yet written.
  submit_encoder(context, std::move(encoder));
  return read_back_layer_buffer(context, out, frame_buffer_size(width, height), width, height);
}

std::expected<TemporalDataMoshPipelines, std::string> shared_temporal_data_mosh_pipelines() {
  TemporalDataMoshPipelines out;
  // Each entry name is paired with the member it fills. The first failed lookup returns its error,
  // so callers get both pipelines or none.
  for (auto [entry, slot] : {std::pair{"search", &out.search}, std::pair{"reconstruct", &out.reconstruct}}) {
    auto got = registry_entry_pipeline(kStem, entry);
    if (!got) return std::unexpected(std::move(got.error()));
    *slot = std::move(*got);
  }
  return out;
}

}  // namespace quorvane::gpu
