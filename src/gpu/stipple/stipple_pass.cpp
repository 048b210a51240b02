/*
 * Builds the stipple program and runs it as a single pass from one layer to a new one. Callers can
 * build a pipeline of their own or borrow the shared one, which is kept in a process-wide cell
 * rather than in the pipeline registry.
 */
#include "gpu/stipple/stipple_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/stipple/stipple.wgsl.inc"
    ;
}  // namespace

std::expected<PassPipeline, std::string> build_stipple_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "stipple", kWgsl, "main", kFramePassBindings);
}

std::expected<const PassPipeline*, std::string> shared_stipple_pipeline() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_stipple_pipeline(**context);
    if (!built) return std::unexpected(built.error());
    // Held by shared pointer so that the local copy of the outcome and the cell refer to one
    // pipeline; the raw pointer returned below outlives that copy.
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

LayerBuffer encode_stipple_pass(const PassPipeline& record, const GpuContext& context,
                                const StippleParams& params, const LayerBuffer& input) {
  return run_standalone_pass(context, record, "stipple", params, {input.get()}, params.width,
                             params.height);
}

}  // namespace quorvane::gpu
