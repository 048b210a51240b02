/*
 * Runs the morphogenesis program as a single compute pass over a frame, at three levels: with a
 * given pipeline and context, on a GPU-resident frame with the shared ones, and from CPU bytes and
 * back. Each level calls the one before it, so the pass itself is recorded in one place.
 */
#include "gpu/morphogenesis/morphogenesis_pass.h"

#include "gpu/optics/single_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/morphogenesis/morphogenesis.wgsl.inc"
    ;
constexpr std::string_view kStem = "morphogenesis";
}  // namespace

std::expected<PassPipeline, std::string> build_morphogenesis_pipeline(const GpuContext& context) {
  // The shader text is composed from the inside out: the per-pixel block is applied first, and the
  // packed RGBA step works on that result.
  const std::string text = with_packed_rgba(kStem, with_per_pixel_block(kStem, kWgsl));
  return build_single_pass_program(context, kStem, text, {}, kFramePassBindings);
}

std::expected<const PassPipeline*, std::string> shared_morphogenesis_pipeline() {
  // The builder is a template argument, which ties the shared program to this build function.
  return shared_single_pass_program<&build_morphogenesis_pipeline>();
}

LayerBuffer encode_morphogenesis(const PassPipeline& pipeline, const GpuContext& context,
                                 const PerPixelParams& block, const LayerBuffer& input) {
  return run_standalone_pass(context, pipeline, kStem, block, {input.get()}, block.width,
                             block.height);
}

std::expected<LayerBuffer, std::string> morphogenesis_resident(const PerPixelParams& block,
                                                               const LayerBuffer& input) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_morphogenesis_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  return encode_morphogenesis(**pipeline, **context, block, input);
}

std::expected<Bytes, std::string> run_morphogenesis_kernel(const PerPixelParams& block,
                                                           std::span<const uint8_t> pixels) {
  // This comes before the context is requested, so an empty frame succeeds even where no GPU is
  // available.
  if (block.width == 0 || block.height == 0) return Bytes{};
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  // The size is checked before the upload, so a frame that does not fit costs no GPU buffers.
  if (auto fits = check_frame_binding(**context, "morphogenesis", block.width, block.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, pixels);
  auto out = morphogenesis_resident(block, input);
  if (!out) return std::unexpected(std::move(out.error()));
  return download_layer_buffer(**context, *out, out->size(), block.width, block.height);
}

}  // namespace quorvane::gpu
