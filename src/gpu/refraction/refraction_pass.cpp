#include "gpu/refraction/refraction_pass.h"

#include <algorithm>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/refraction/refraction.wgsl.inc"
    ;
}  // namespace

std::expected<PassPipeline, std::string> build_refraction_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "refraction", kWgsl, "main", kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_refraction_pipeline() {
  static OnceCell<std::expected<std::shared_ptr<const PassPipeline>, std::string>> cell;
  return cell.get_or_build([]() -> std::expected<std::shared_ptr<const PassPipeline>, std::string> {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_refraction_pipeline(**context);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
}

LayerBuffer encode_refraction(const PassPipeline& record, const GpuContext& context,
                              const RefractionParams& params, const LayerBuffer& input) {
  const uint64_t out_size = frame_buffer_size(params.width, params.height);
  BufferHandle out = make_gpu_buffer(context, out_size, kLayerUsage, gpu_label("refraction", "out"));
  BufferHandle block = make_uniform(context, params, gpu_label("refraction", "params"));
  BindGroupHandle group = bind_buffers(context, record.layout.get(), gpu_label("refraction", "bg"),
                                       {block.get(), input.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("refraction", "enc"));
  const uint32_t groups = (std::max(params.n_lines, 1u) + 63) / 64;
  record_compute_pass(encoder.get(), gpu_label("refraction", "pass"), record.pipeline.get(),
                      group.get(), groups, 1);
  submit_encoder(context, std::move(encoder));
  return LayerBuffer(std::move(out), out_size);
}

}  // namespace quorvane::gpu
