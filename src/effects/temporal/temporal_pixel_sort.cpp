/*
 * Turns the settings into a clamped parameter block and sorts the frame in one GPU submission. The
 * block is computed on the CPU; then both frames are uploaded, the pass is encoded and submitted,
 * and the result is read back. A wrong input length is reported first, and a frame that needs no
 * sorting returns before a GPU is asked for.
 */
#include "effects/temporal/temporal_pixel_sort.h"

#include <algorithm>
#include <cmath>

#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {

gpu::TemporalPixelSortParams temporal_pixel_sort_params(const TemporalPixelSortParameters& p,
                                                        uint32_t width, uint32_t height) {
  gpu::TemporalPixelSortParams b;
  b.width = width;
  b.height = height;
  b.vertical = p.direction == "vertical" ? 1 : 0;
  const uint32_t line_length = b.vertical == 1 ? height : width;
  float interval = std::max(p.interval, 0.0f);
  if (runtime::is_percent_unit(p.intervalUnit)) {
    interval = interval * static_cast<float>(std::min(width, height)) / 100.0f;
  }
  // A chunk of one pixel has nothing to reorder, so two is the least: 86.4 gives 86, and 1.2 gives
  // 2.
  const float r = std::max(std::round(interval), 2.0f);
  // As a float the limit is 2 to the power 32. Anything from there up is replaced before the cast,
  // which is undefined for values out of range.
  const uint32_t chunk = r >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(r);
  // The line length wins over the minimum of two, so a row one pixel wide gets 1.
  b.interval = std::max(1u, std::min(line_length, chunk));
  b.threshold = std::clamp(p.threshold, 0.0f, 1.0f);
  b.amount = std::clamp(p.amount, 0.0f, 1.0f);
  b.reverse = p.reverse ? 1 : 0;
  b.span = 1;
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_temporal_pixel_sort(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TemporalPixelSortParameters& p, const CpuFrame* previous) {
  if (pixels.size() != runtime::frame_length(width, height)) {
    return std::unexpected(
        runtime::size_mismatch_long("Temporal Pixel Sort", pixels.size(), width, height, true));
  }
  // The previous frame must match in both sides as well as in bytes, since 4 by 2 and 2 by 4 have
  // equal lengths.
  if (width == 0 || height == 0 || previous == nullptr ||
      previous->pixels.size() != pixels.size() || previous->width != width ||
      previous->height != height) {
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  const gpu::TemporalPixelSortParams block = temporal_pixel_sort_params(p, width, height);
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipelines = gpu::shared_temporal_pixel_sort_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  const gpu::GpuContext& ctx = **context;
  if (auto fits = gpu::check_frame_binding(ctx, "Temporal Pixel Sort", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  // The chunk bounds hold two positions a pixel.
  if (auto fits = gpu::check_working_binding(ctx, "Temporal Pixel Sort", width, height, 8); !fits) {
    return std::unexpected(fits.error());
  }
  const gpu::LayerBuffer cur = gpu::upload_layer_buffer(ctx, pixels);
  const gpu::LayerBuffer prev = gpu::upload_layer_buffer(ctx, previous->pixels);
  gpu::CommandEncoderHandle encoder = gpu::make_encoder(ctx, "temporal_pixel_sort.encoder");
  const gpu::LayerBuffer out =
      gpu::encode_temporal_pixel_sort(*pipelines, ctx, encoder.get(), block, cur, prev);
  // Encoding only records the commands, so the submission has to come before the read back.
  gpu::submit_encoder(ctx, std::move(encoder));
  return gpu::read_back_layer_buffer(ctx, out, gpu::frame_buffer_size(width, height), width, height);
}

}  // namespace quorvane::effects
