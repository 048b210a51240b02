/*
 * Compiles one shader module into several compute pipelines that share a bind group layout,
 * handing the layout and pipelines back through the caller's references and the outcome through
 * the return value.
 */
#include "gpu/entry_programs/entry_programs.h"

#include <vector>

#include "gpu/webgpu_api.h"

namespace quorvane::gpu {

std::expected<void, std::string> build_entry_programs(const GpuContext& context,
                                                      std::string_view key, std::string_view wgsl,
                                                      std::span<const std::string_view> entries,
                                                      std::span<const BindingKind> bindings,
                                                      BindGroupLayoutHandle& layout,
                                                      std::span<ComputePipelineHandle> pipelines) {
  PipelineGroupBuilder builder(context, key);
  auto module = builder.module("shader", with_packed_rgba(key, wgsl));
  std::vector<LayoutEntry> layout_entries;
  // The index is the binding number, so the order of `bindings` has to match the shader.
  for (uint32_t i = 0; i < bindings.size(); ++i) layout_entries.push_back({i, bindings[i]});
  layout = builder.bind_group_layout("bgl", layout_entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {layout.get()};
  auto pipeline_layout = builder.pipeline_layout("pl", layouts);
  // Stops at the shorter span; surplus entries get no pipeline.
  for (size_t e = 0; e < entries.size() && e < pipelines.size(); ++e) {
    pipelines[e] = builder.compute_pipeline(entries[e], pipeline_layout, module, entries[e]);
  }
  // The outputs are already assigned here, so they are usable only if this succeeds.
  return builder.finish();
}

}  // namespace quorvane::gpu
