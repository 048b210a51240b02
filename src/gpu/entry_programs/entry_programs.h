// Programs of several compute entry points over one bind group layout (the screens chain,
// the wireframe passes): the build under one key (`shader`, `bgl`, `pl`, a pipeline per entry
// labelled by its name), and the process-wide once-cell of each program.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"

namespace quorvane::gpu {

// `pipelines[i]` gets entry `entries[i]`; bindings numbered from 0 in the order given; the
// body is composed behind the "packed-rgba" fragment. The device's error when it rejects any.
std::expected<void, std::string> build_entry_programs(const GpuContext& context,
                                                      std::string_view key, std::string_view wgsl,
                                                      std::span<const std::string_view> entries,
                                                      std::span<const BindingKind> bindings,
                                                      BindGroupLayoutHandle& layout,
                                                      std::span<ComputePipelineHandle> pipelines);

// The programs built once on the shared context by `Build`; the context's or device's error.
template <class Programs,
          std::expected<std::shared_ptr<Programs>, std::string> (*Build)(const GpuContext&)>
std::expected<Programs*, std::string> shared_entry_programs() {
  using Outcome = std::expected<std::shared_ptr<Programs>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    return Build(**context);
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

}  // namespace quorvane::gpu
