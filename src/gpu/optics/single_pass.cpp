/*
 * Turns WGSL text and a list of binding kinds into a compute program with one bind group. Two
 * routes share the helper that makes layouts and pipeline: one returns the finished pass or the
 * builder's error to its caller, the other stores the pass in the registry under a key.
 */
#include "gpu/optics/single_pass.h"

#include <array>
#include <memory>
#include <vector>

namespace quorvane::gpu {

namespace {

// Layout `bgl` of the bindings numbered from 0, pipeline layout `pl`, pipeline `pipeline`.
PassPipeline create_single_pass(PipelineGroupBuilder& builder, wgpu::WGPUShaderModule module,
                                std::span<const BindingKind> bindings) {
  PassPipeline out;
  std::vector<LayoutEntry> entries;
  // The size is read before the entry is appended, so it serves as the binding number: three kinds
  // become bindings 0, 1 and 2.
  for (BindingKind k : bindings) entries.push_back({static_cast<uint32_t>(entries.size()), k});
  out.layout = builder.bind_group_layout("bgl", entries);
  const std::array<wgpu::WGPUBindGroupLayout, 1> layouts{out.layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out.pipeline = builder.compute_pipeline("pipeline", layout, module, "main");
  return out;
}

}  // namespace

std::expected<PassPipeline, std::string> build_single_pass_program(
    const GpuContext& context, std::string_view stem, std::string_view wgsl,
    std::string_view composed, std::span<const BindingKind> bindings) {
  PipelineGroupBuilder builder(context, stem);
  wgpu::WGPUShaderModule module =
      composed.empty() ? builder.module("shader", wgsl)
                       : builder.composed_module("shader", composed_program(composed), wgsl);
  PassPipeline out = create_single_pass(builder, module, bindings);
  // The builder's verdict comes before the return, so a pass made from rejected objects does not
  // reach the caller.
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

void build_single_pass_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                             std::string_view key, std::string_view text,
                             std::span<const BindingKind> bindings) {
  auto pass = std::make_shared<PassPipeline>(
      create_single_pass(builder, builder.module("shader", text), bindings));
  // The registry changes only when the builder finishes without error; an earlier entry under the
  // same key is then replaced.
  if (builder.finish()) registry.pass_programs.insert_or_assign(std::string(key), std::move(pass));
}

}  // namespace quorvane::gpu
