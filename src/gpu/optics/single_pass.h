// Programs of one compute pass at entry point `main`: as rows of the pipeline table (the
// lens flare, the depth bokeh, the halftone), or built under one stem into a process-wide
// once-cell of their own.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"
#include "gpu/shader_compose.h"

namespace quorvane::gpu {

// Bindings numbered from 0 in the order given; `composed` names the program whose fragments
// go before the text (none: the text as it stands).
std::expected<PassPipeline, std::string> build_single_pass_program(
    const GpuContext& context, std::string_view stem, std::string_view wgsl,
    std::string_view composed, std::span<const BindingKind> bindings);

// The same as a row of the pipeline table: the module from `text` as given (composed by
// the caller), stored under `key` in the registry's `pass_programs` when the device
// accepts it; its passes reach it through registry_pass_pipeline.
void build_single_pass_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                             std::string_view key, std::string_view text,
                             std::span<const BindingKind> bindings);

// The program built once on the shared context by `Build`; the context's or device's error.
template <std::expected<PassPipeline, std::string> (*Build)(const GpuContext&)>
std::expected<const PassPipeline*, std::string> shared_single_pass_program() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = Build(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

}  // namespace quorvane::gpu
