/*
 * Assembles WGSL programs on the per-pixel block and runs them as one compute pass from frame
 * bytes to frame bytes. A program has to be built into the pipeline table under a key before the
 * run functions look it up by that same key; a failed lookup comes back as an error before a pass
 * is recorded. The glass cells kernel is one caller of this path, and other programs can share it
 * by key.
 */
#include "gpu/glass/glass_cells_pass.h"

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glass/glass_cells.wgsl.inc"
    ;
constexpr std::string_view kTessCells =
#include "gpu/glass/tess_cells.wgsl.inc"
    ;
constexpr std::string_view kStem = "glass_cells";
}  // namespace

std::string with_cell_helpers(std::string_view name, std::string_view body) {
  std::string text(kTessCells);
  // Keeps the first line of `body` apart from the helpers, whose last line may end without a line
  // break.
  text += '\n';
  text += body;
  return with_per_pixel_block(name, text);
}

std::string with_tess_cells(std::string_view name, std::string_view body) {
  return with_packed_rgba(name, with_cell_helpers(name, body));
}

void build_block_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                       std::string_view key, std::string_view body) {
  build_pass_group(builder, registry, key, with_cell_helpers(key, body), kFramePassBindings);
}

void build_glass_cells_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_block_group(builder, registry, kStem, kWgsl);
}

std::expected<LayerBuffer, std::string> encode_block_program(std::string_view key,
                                                             const GpuContext& context,
                                                             const PerPixelParams& block,
                                                             const LayerBuffer& input) {
  auto pipeline = registry_pass_pipeline(key);
  if (!pipeline) return std::unexpected(pipeline.error());
  return run_standalone_pass(context, **pipeline, key, block, {input.get()}, block.width,
                             block.height);
}

std::expected<Bytes, std::string> run_block_program(std::string_view key, std::string_view label,
                                                    const PerPixelParams& block,
                                                    std::span<const uint8_t> pixels) {
  // Answered before the device is asked for, so an empty frame succeeds even where no GPU context
  // can be had.
  if (block.width == 0 || block.height == 0) return Bytes{};
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  if (auto fits = check_frame_binding(**context, label, block.width, block.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // The uploaded buffer is a temporary that lives to the end of this statement, which covers both
  // the encoding and the submit inside the call.
  auto out = encode_block_program(key, **context, block, upload_layer_buffer(**context, pixels));
  if (!out) return std::unexpected(std::move(out.error()));
  return download_layer_buffer(**context, *out, out->size(), block.width, block.height);
}

std::expected<Bytes, std::string> run_glass_cells_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels) {
  return run_block_program(kStem, "glass cells", block, pixels);
}

}  // namespace quorvane::gpu
