/*
 * Runs a ready-made per-pixel block through the tile relief program, either on pixels in memory or
 * on a resident GPU buffer. The first path reports failures as text under the caller's label; the
 * second declines when the input or the pipeline is unavailable.
 */
#include "effects/mosaic/tile_relief_runner.h"

#include <bit>

#include "effects/dispatch/one_pass_arms.h"
#include "gpu/tile_relief/tile_relief_pass.h"

namespace quorvane::effects {

std::expected<std::vector<uint8_t>, std::string> run_tile_relief(
    std::string_view label, std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const runtime::PerPixelParams& block) {
  if (auto ok = runtime::check_frame_size(label, pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Returns before the GPU is touched, so an empty frame succeeds even without an adapter.
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  static_assert(sizeof(gpu::PerPixelParams) == sizeof(runtime::PerPixelParams));
  auto out = gpu::run_tile_relief_kernel(std::bit_cast<gpu::PerPixelParams>(block), pixels);
  if (!out) return std::unexpected(runtime::requires_gpu_message(label, out.error()));
  return out;
}

ResidentResult run_tile_relief_resident(
    const ResidentArmCall& call,
    const std::function<runtime::PerPixelParams(uint32_t, uint32_t)>& block) {
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  auto pipeline = gpu::shared_tile_relief_pipeline();
  if (!pipeline) return ResidentOutcome::not_resident();
  // The block is requested only after both checks above, when the input's size is known.
  const auto b = std::bit_cast<gpu::PerPixelParams>(block(in->width, in->height));
  return one_pass_frame(gpu::encode_tile_relief(**pipeline, *in->context, b, *in->buffer), *in);
}

}  // namespace quorvane::effects
