#include "gpu/press/risograph_pass.h"

#include <memory>

#include "gpu/once_cell.h"
#include "gpu/press/press_program.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/press/risograph.wgsl.inc"
    ;
constexpr std::string_view kStem = "risograph";
}  // namespace

std::expected<RisographPipelines, std::string> build_risograph_pipelines(const GpuContext& context) {
  auto text = compose_press_program(kStem, kWgsl);
  if (!text) return std::unexpected(text.error());
  auto plain = build_pass_pipeline(context, kStem, *text, "main", kFramePassBindings);
  if (!plain) return std::unexpected(plain.error());
  auto enhanced =
      build_pass_pipeline(context, "risograph.enhanced", *text, "enhanced_main", kFramePassBindings);
  if (!enhanced) return std::unexpected(enhanced.error());
  return RisographPipelines{std::move(*plain), std::move(*enhanced)};
}

std::expected<const RisographPipelines*, std::string> shared_risograph_pipelines() {
  using Outcome = std::expected<std::shared_ptr<const RisographPipelines>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_risograph_pipelines(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const RisographPipelines>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

LayerBuffer encode_risograph_pass(const RisographPipelines& pipelines, const GpuContext& context,
                                  const RisographParams& params, const LayerBuffer& input) {
  const PassPipeline& record = params.enhanced_mode == 1 ? pipelines.enhanced : pipelines.plain;
  return run_standalone_pass(context, record, kStem, params, {input.get()}, params.width,
                             params.height);
}

}  // namespace quorvane::gpu
