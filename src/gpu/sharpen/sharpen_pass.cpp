/*
 * Sharpens a frame by blurring it in two directions and handing the original and the blurred copy
 * to a compositing program. run_sharpen wraps encode_sharpen for CPU bytes: it checks the size,
 * uploads, encodes and reads back. Both use the shared context, so a layer buffer given to
 * encode_sharpen must belong to that context.
 */
#include "gpu/sharpen/sharpen_pass.h"

#include <fmt/format.h>

#include "gpu/core_pipelines/core_pipelines.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/sharpen/sharpen.wgsl.inc"
    ;
// The read-only entries are the original and then the blurred frame; swapping them in the call
// below would reverse the sign of the difference.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
}  // namespace

std::expected<PassPipeline, std::string> build_sharpen_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "sharpen", kWgsl, "main", kBindings);
}

std::expected<LayerBuffer, std::string> encode_sharpen(uint32_t width, uint32_t height,
                                                       uint32_t radius,
                                                       std::span<const float> weights,
                                                       float amount, uint8_t threshold,
                                                       const LayerBuffer& input) {
  if (width == 0 || height == 0) {
    return std::unexpected(std::string("gpu_sharpen_to_buffer: zero-sized input"));
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto core = shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  const GpuContext& ctx = **context;
  // The inner block drops the handle of the half-blurred frame before the composite is encoded;
  // only the finished blur is needed from there on.
  LayerBuffer blurred;
  {
    LayerBuffer across =
        encode_rgba_blur_pass((*core)->rgba_blur, ctx, {width, height, radius, 0}, input, weights);
    // The last field selects the direction, 0 across and 1 down. The second pass reads the first
    // one's result, so the two cannot be reordered freely of their inputs.
    blurred = encode_rgba_blur_pass((*core)->rgba_blur, ctx, {width, height, radius, 1}, across,
                                    weights);
  }
  SharpenParams p;
  p.width = width;
  p.height = height;
  p.amount = amount;
  // The threshold is passed on in byte steps, 0..255, and not scaled to 0..1.
  p.threshold = static_cast<float>(threshold);
  return run_standalone_pass(ctx, (*core)->sharpen, "sharpen", p, {input.get(), blurred.get()},
                             width, height);
}

std::expected<Bytes, std::string> run_sharpen(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, uint32_t radius,
                                              std::span<const float> weights, float amount,
                                              uint8_t threshold) {
  if (width == 0 || height == 0) return Bytes{};
  // Widening before the multiplication matters: 40000 x 40000 x 4 is 6.4 billion, which would wrap
  // in 32 bits and let a wrong length match.
  const uint64_t expected = uint64_t{width} * height * 4;
  if (pixels.size() != expected) {
    return std::unexpected(fmt::format(
        "gpu_sharpen: input {} bytes does not match {}x{} RGBA ({} bytes)", pixels.size(), width,
        height, expected));
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  const GpuContext& ctx = **context;
  // Checked before the upload, so a frame too large for one binding ends in an error text and no
  // GPU work.
  if (auto fits = check_frame_binding(ctx, "gpu_sharpen", width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  auto out = encode_sharpen(width, height, radius, weights, amount, threshold,
                            upload_layer_buffer(ctx, pixels));
  if (!out) return std::unexpected(std::move(out.error()));
  return read_back_layer_buffer(ctx, *out, out->size(), width, height);
}

}  // namespace quorvane::gpu
