// The pipeline registry: every GPU program of the editor compiled once per process, in one
// go, on the device of the shared GPU context.
//
// `shared_gpu_pipelines` hands every caller the same outcome (the registry, or the error
// text of the context or of the build). The build walks the effect-group table in order;
// each group creates its modules, layouts, pipeline layouts, pipelines and objects through a
// `PipelineGroupBuilder`, which labels them, applies the creation defaults (explicit
// layouts, no overridable constants, immediate data size 0) and watches every creation with
// error scopes. A group whose program or descriptor the device rejects is recorded as
// unavailable with the device's message, so its passes report that text (and an effect with
// a CPU path runs it) while every other effect keeps its pipelines.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/shader_compose.h"

namespace quorvane::gpu {

struct CorePipelines;           // gpu/core_pipelines/core_pipelines.h
struct MatteFeatherPipelines;  // gpu/mask/matte_feather.h
struct MaskPipelines;          // gpu/mask/mask_pipeline_pass.h
struct ColorReplacePipelines;  // gpu/mask/color_replace_pass.h
struct ParticlePipelineState;  // gpu/particle/particle_pass.h
struct PassPipeline;           // gpu/layer/pass_support.h
struct EnhancedToonPipelines;  // gpu/toon/enhanced_toon_pass.h
struct FftEqPipelines;         // gpu/fft/fft_eq_pass.h
struct PerPixelPipelines;      // gpu/per_pixel/per_pixel_kernel.h
struct TriangleResizeState;    // gpu/resize/triangle_resize.h
struct RisographPipelines;     // gpu/press/risograph_pass.h
struct OpticsGlowPipelines;    // gpu/optics/optics_glow.h
struct TextureBridgePipelines;  // gpu/texture_bridge/texture_bridge.h
struct MeshSection;             // gpu/mesh/mesh_pipelines.h

// The registry. Effect groups add their members here (each the group's objects or, when
// the device rejected them, nothing) together with their table rows.
struct GpuPipelineRegistry {
  // Effect key -> the device's error for a group that could not be created.
  std::map<std::string, std::string, std::less<>> unavailable_groups;

  // The GPU core's programs (group "core": the blurs and the passes of the first effects);
  // null when the device rejected one of them.
  std::shared_ptr<const CorePipelines> core;
  // The shared per-pixel program (group "per_pixel").
  std::shared_ptr<const PerPixelPipelines> per_pixel;
  // The two identical triangle resize sets: the field and reaction effects' (group
  // "triangle_resize") and the FFT equaliser's (group "fft_eq.triangle_resize").
  std::shared_ptr<const TriangleResizeState> triangle_resize;
  std::shared_ptr<const TriangleResizeState> fft_eq_triangle_resize;
  // The risograph's two pipelines on one layout (group "risograph") and the optics glow
  // family's passes (group "optics_glow").
  std::shared_ptr<const RisographPipelines> risograph;
  std::shared_ptr<const OpticsGlowPipelines> optics_glow;
  // The feathered matte and the shared transient-mask pipeline (groups "matte_feather" and
  // "mask_pipeline").
  std::shared_ptr<const MatteFeatherPipelines> matte_feather;
  std::shared_ptr<const MaskPipelines> mask_pipeline;
  // The colour replace passes (group "color_replace").
  std::shared_ptr<const ColorReplacePipelines> color_replace;
  // The particle simulation renderer (group "particle").
  std::shared_ptr<const ParticlePipelineState> particle;
  // Single-pass programs by group key (gpu/compositor/compositor.h: the layer compositor
  // "composite", and the resident walk's "place", "alpha_mask" and "video_composite").
  std::map<std::string, std::shared_ptr<const PassPipeline>, std::less<>> pass_programs;
  // The enhanced toon passes (group "enhanced_toon") and the FFT equaliser's colour and
  // axis stages (group "fft_eq").
  std::shared_ptr<const EnhancedToonPipelines> enhanced_toon;
  std::shared_ptr<const FftEqPipelines> fft_eq;
  // The packed-frame-to-texture copy (group "texture_bridge").
  std::shared_ptr<const TextureBridgePipelines> texture_bridge;
  // The 3D scene raster's section (group "mesh"): its pipelines, layouts, samplers and
  // fallbacks, built on the first scene frame, and its frame lock.
  std::shared_ptr<MeshSection> mesh;

  // The creation error of an effect group, or an empty text when it was created.
  std::string group_error(std::string_view key) const;
  // Why group `key` has no member: its creation error, or "GPU program KEY is not in the
  // pipeline table".
  std::string missing_group(std::string_view key) const;
};

using GpuPipelinesOutcome = std::expected<std::shared_ptr<const GpuPipelineRegistry>, std::string>;

// One entry of a bind group layout: binding number and kind (storage buffers, uniform, a
// write-only rgba8unorm 2D storage texture).
enum class BindingKind { Uniform, ReadStorage, ReadWriteStorage, WriteRgba8Texture };
struct LayoutEntry {
  uint32_t binding;
  BindingKind kind;
};

// Creates the objects of one effect group, labelled `quorvane.gpu.<key>.<word>`.
class PipelineGroupBuilder {
public:
  PipelineGroupBuilder(const GpuContext& context, std::string_view key);
  ~PipelineGroupBuilder();
  PipelineGroupBuilder(const PipelineGroupBuilder&) = delete;
  PipelineGroupBuilder& operator=(const PipelineGroupBuilder&) = delete;

  std::string label(std::string_view word) const;
  const GpuContext& context() const { return context_; }
  // For a group whose labels break the scheme: later objects are labelled `prefix` + word
  // (an empty prefix takes each word as the whole label).
  void set_label_prefix(std::string prefix) { prefix_ = std::move(prefix); }

  // Records a creation error met outside the builder's own calls (a program built with
  // builders of its own); the first error recorded is the group's.
  void fail(std::string error);

  // A module from the program's text as stored.
  wgpu::WGPUShaderModule module(std::string_view word, std::string_view wgsl);
  // A module from a composed program; a failed composition is a broken invariant and
  // throws std::logic_error with the program's failure message and the composer's text.
  wgpu::WGPUShaderModule composed_module(std::string_view word, const ComposedProgram& program,
                                         std::string_view body);
  // A bind group layout kept by the group (compute visibility, no dynamic offset, no
  // minimum binding size).
  BindGroupLayoutHandle bind_group_layout(std::string_view word,
                                          std::span<const LayoutEntry> entries);
  // A layout without entries that fills a group index below the one a pass binds; released
  // with the group's modules.
  wgpu::WGPUBindGroupLayout empty_layout();
  // A pipeline layout (released with the group's modules).
  wgpu::WGPUPipelineLayout pipeline_layout(std::string_view word,
                                           std::span<const wgpu::WGPUBindGroupLayout> layouts);
  ComputePipelineHandle compute_pipeline(std::string_view word, wgpu::WGPUPipelineLayout layout,
                                         wgpu::WGPUShaderModule module, std::string_view entry);

  // Ends the group: releases its modules, pipeline layouts and empty layouts and returns
  // the first creation error the device reported, if any. A row stores its group in the
  // registry only when this succeeds; calling it again repeats the outcome.
  std::expected<void, std::string> finish();

private:
  void watch();
  void collect();

  const GpuContext& context_;
  std::string key_;
  std::string prefix_;
  std::vector<ShaderModuleHandle> modules_;
  std::vector<PipelineLayoutHandle> pipeline_layouts_;
  std::vector<BindGroupLayoutHandle> empty_layouts_;
  std::string first_error_;
  bool finished_ = false;
};

// One row of the creation table: an effect key and the function that creates its group
// and, when `builder.finish()` succeeds, stores it in the registry. The build records a
// failed group under its key.
struct EffectGroupRow {
  std::string_view key;
  void (*build)(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
};

// The editor's effect groups, in creation order.
std::span<const EffectGroupRow> effect_group_table();

// The process-wide outcome; the first call anywhere builds it.
GpuPipelinesOutcome shared_gpu_pipelines();
// The same outcome once it is there, without waiting: none before the build has ended.
std::optional<GpuPipelinesOutcome> settled_gpu_pipelines();

// The shared registry's record `member` of group `key` (alive as long as the process), or
// the registry's error text, or why the group has no record (see missing_group).
template <class T>
std::expected<const T*, std::string> shared_registry_record(
    std::shared_ptr<const T> GpuPipelineRegistry::*member, std::string_view key) {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  const std::shared_ptr<const T>& record = (**registry).*member;
  if (!record) return std::unexpected((*registry)->missing_group(key));
  return record.get();
}
// Builds the registry from the shared context and the editor's table (the cell's builder).
GpuPipelinesOutcome build_pipeline_registry();
// Builds a registry for `context` from `rows` (the build sequence itself).
GpuPipelinesOutcome build_pipeline_registry_from(const GpuContext& context,
                                                 std::span<const EffectGroupRow> rows);

// Number of registry builds this process has started (tests of the once-only build).
uint64_t pipeline_registry_builds();

}  // namespace quorvane::gpu
