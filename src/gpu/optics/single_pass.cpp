#include "gpu/optics/single_pass.h"

#include <stdexcept>
#include <vector>

namespace quorvane::gpu {

std::expected<PassPipeline, std::string> build_single_pass_program(
    const GpuContext& context, std::string_view stem, std::string_view wgsl,
    std::string_view composed, std::span<const BindingKind> bindings) {
  PassPipeline out;
  PipelineGroupBuilder builder(context, stem);
  wgpu::WGPUShaderModule module = nullptr;
  if (composed.empty()) {
    module = builder.module("shader", wgsl);
  } else {
    const ComposedProgram* program = nullptr;
    for (const ComposedProgram& p : composed_programs()) {
      if (p.name == composed) program = &p;
    }
    if (program == nullptr) throw std::logic_error(std::string(composed) + " is not a composed program");
    module = builder.composed_module("shader", *program, wgsl, std::string(stem) + " program");
  }
  std::vector<LayoutEntry> entries;
  for (BindingKind k : bindings) entries.push_back({static_cast<uint32_t>(entries.size()), k});
  out.layout = builder.bind_group_layout("bgl", entries);
  const std::array<wgpu::WGPUBindGroupLayout, 1> layouts{out.layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out.pipeline = builder.compute_pipeline("pipeline", layout, module, "main");
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace quorvane::gpu
