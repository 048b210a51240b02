#include "gpu/press/halftone_pass.h"

#include <memory>
#include <vector>

#include "gpu/once_cell.h"
#include "gpu/press/press_program.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/press/halftone.wgsl.inc"
    ;
constexpr std::string_view kStem = "halftone";
}  // namespace

std::expected<PassPipeline, std::string> build_halftone_pipeline(const GpuContext& context) {
  auto text = compose_press_program(kStem, kWgsl);
  if (!text) return std::unexpected(text.error());
  return build_pass_pipeline(context, kStem, *text, "main", kFramePassBindings);
}

std::expected<const PassPipeline*, std::string> shared_halftone_pipeline() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_halftone_pipeline(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

LayerBuffer encode_halftone_pass(const PassPipeline& record, const GpuContext& context,
                                 wgpu::WGPUCommandEncoder encoder, const HalftoneParams& params,
                                 const LayerBuffer& input) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), out.get()});
  record_compute_pass(encoder, gpu_label(kStem, "pass"), record.pipeline.get(), bg.get(),
                      workgroups_16(params.width), workgroups_16(params.height));
  return out;
}

LayerBuffer encode_halftone(const PassPipeline& record, const GpuContext& context,
                            const HalftoneParams& params, const LayerBuffer& input) {
  return run_standalone_pass(context, record, kStem, params, {input.get()}, params.width,
                             params.height);
}

}  // namespace quorvane::gpu
