#include "gpu/dither/modulated_diffuse_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/dither/modulated_diffuse.wgsl.inc"
    ;

constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage};

}  // namespace

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_modulated_diffuse_pipeline() {
  static OnceCell<std::expected<std::shared_ptr<const PassPipeline>, std::string>> cell;
  return cell.get_or_build([]() -> std::expected<std::shared_ptr<const PassPipeline>, std::string> {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_modulated_diffuse_pipeline(**context);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
}

std::expected<PassPipeline, std::string> build_modulated_diffuse_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "modulated_diffuse", kWgsl, "main", kBindings);
}

LayerBuffer encode_modulated_diffuse_pass(const PassPipeline& record, const GpuContext& context,
                                          const ModulatedDiffuseParams& params, const LayerBuffer& input,
                                          std::span<const Vec4f> ladder) {
  static constexpr Vec4f kZero{0, 0, 0, 0};
  BufferHandle lad = make_storage_with(context, ladder.empty() ? std::span<const Vec4f>(&kZero, 1) : ladder,
                                       gpu_label("modulated_diffuse", "ladder"));
  BufferHandle block = make_uniform(context, params, gpu_label("modulated_diffuse", "params"));
  LayerBuffer out = create_layer_scratch_buffer(context, params.width, params.height,
                                                gpu_label("modulated_diffuse", "out"));
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label("modulated_diffuse", "bg"),
                                    {block.get(), input.get(), lad.get(), out.get()});
  CommandEncoderHandle enc = make_encoder(context, gpu_label("modulated_diffuse", "enc"));
  const uint32_t groups = params.width == 0 || params.height == 0 ? 0 : (std::max(params.n_lines, 1u) + 63) / 64;
  record_compute_pass(enc.get(), gpu_label("modulated_diffuse", "pass"), record.pipeline.get(), bg.get(), groups, 1);
  submit_encoder(context, std::move(enc));
  return out;
}

std::expected<std::vector<uint8_t>, std::string> gpu_modulated_diffuse(std::span<const uint8_t> pixels,
                                                                       const ModulatedDiffuseParams& params,
                                                                       std::span<const Vec4f> ladder) {
  const uint64_t count = static_cast<uint64_t>(params.width) * params.height;
  if (pixels.size() != count * 4) {
    return std::unexpected("gpu_modulated_diffuse: input " + std::to_string(pixels.size()) +
                           " != " + std::to_string(count) + "*4");
  }
  if (count == 0) return std::vector<uint8_t>();
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_modulated_diffuse_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = check_frame_binding(**context, "gpu_modulated_diffuse", params.width, params.height); !fits) {
    return std::unexpected(fits.error());
  }
  LayerBuffer input = upload_layer_buffer(**context, pixels);
  LayerBuffer out = encode_modulated_diffuse_pass(**pipeline, **context, params, input, ladder);
  auto bytes = read_back_layer_buffer(**context, out, out.size(), params.width, params.height);
  if (!bytes) return std::vector<uint8_t>(pixels.begin(), pixels.end());  // the source, as a failed readback gives
  return std::move(*bytes);
}

}  // namespace quorvane::gpu
