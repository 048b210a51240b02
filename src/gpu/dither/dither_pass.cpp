#include "gpu/dither/dither_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/dither/dither.wgsl.inc"
    ;

constexpr BindingKind kDitherBindings[] = {BindingKind::Uniform,     BindingKind::ReadStorage,
                                           BindingKind::ReadStorage, BindingKind::ReadStorage,
                                           BindingKind::ReadStorage, BindingKind::ReadWriteStorage};

template <class T>
std::span<const T> at_least_one(std::span<const T> values, const T& zero) {
  return values.empty() ? std::span<const T>(&zero, 1) : values;
}

}  // namespace

std::expected<PassPipeline, std::string> build_dither_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "dither", kWgsl, "main", kDitherBindings);
}

LayerBuffer encode_dither_pass(const PassPipeline& record, const GpuContext& context,
                               const DitherParams& params, const LayerBuffer& input,
                               std::span<const float> matrix, std::span<const Vec4f> pal_adj,
                               std::span<const Vec4f> pal_orig) {
  static constexpr float kZero = 0.0f;
  static constexpr Vec4f kZero4{0, 0, 0, 0};
  BufferHandle m = make_storage_with(context, at_least_one(matrix, kZero), gpu_label("dither", "matrix"));
  BufferHandle adj = make_storage_with(context, at_least_one(pal_adj, kZero4), gpu_label("dither", "pal_adj"));
  BufferHandle orig =
      make_storage_with(context, at_least_one(pal_orig, kZero4), gpu_label("dither", "pal_orig"));
  return run_standalone_pass(context, record, "dither", params,
                             {input.get(), m.get(), adj.get(), orig.get()}, params.width, params.height);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_dither_pipeline() {
  static OnceCell<std::expected<std::shared_ptr<const PassPipeline>, std::string>> cell;
  return cell.get_or_build([]() -> std::expected<std::shared_ptr<const PassPipeline>, std::string> {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_dither_pipeline(**context);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
}

std::expected<std::vector<uint8_t>, std::string> gpu_dither(const DitherParams& params,
                                                            std::span<const uint8_t> pixels,
                                                            std::span<const float> matrix,
                                                            std::span<const Vec4f> pal_adj,
                                                            std::span<const Vec4f> pal_orig) {
  const uint64_t pixels_count = static_cast<uint64_t>(params.width) * params.height;
  if (pixels.size() != pixels_count * 4) {
    return std::unexpected("gpu_dither: input " + std::to_string(pixels.size()) +
                           " != " + std::to_string(pixels_count) + "*4");
  }
  if (params.width == 0 || params.height == 0) return std::vector<uint8_t>();
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_dither_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = check_frame_binding(**context, "gpu_dither", params.width, params.height); !fits) {
    return std::unexpected(fits.error());
  }
  LayerBuffer input = upload_layer_buffer(**context, pixels);
  LayerBuffer out = encode_dither_pass(**pipeline, **context, params, input, matrix, pal_adj, pal_orig);
  auto bytes = download_layer_buffer(**context, out, out.size(), params.width, params.height);
  if (!bytes) return std::unexpected(bytes.error());
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace quorvane::gpu
