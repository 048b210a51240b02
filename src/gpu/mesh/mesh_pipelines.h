// The 3D scene raster's section of the pipeline registry: the layouts of its programs, one
// set of render pipelines per sample count, the shadow depth pipeline, the output compute
// pipeline, the field sampler and the stand-ins bound where a frame has no input, field or
// shadow texture. The registry row "mesh" creates the section empty; its objects are built
// on the first scene frame, each sample count's set on the first frame that draws with it,
// once per device: a set the device refuses stays left out and every later frame that asks
// for it fails with the text the front end knows.
//
// Groups of the programs (the device guarantees four): 0 the frame (scene, output and
// ground blocks, the input frame, the shadow map, the opaque copy, the field frame and the
// field sampler), 1 the environment, 2 the drawn item's material maps, 3 its object block.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/context/gpu_context.h"
#include "gpu/material/environment_textures.h"
#include "gpu/material/material_map_textures.h"
#include "gpu/mesh/object_uniforms.h"
#include "gpu/render/render_target.h"

namespace quorvane::gpu {

struct GpuPipelineRegistry;
class PipelineGroupBuilder;

// The render pipelines an object is shaded with, per sample count: opaque objects with
// (`opaque`) or without blending (`opaque_replace`), each also without the preset catalogue
// (`custom_...`); masked ones with the alpha test; translucent ones over (`alpha`) or through
// (`transmissive`) the frame before them; and the background.
enum class MeshPipelineVariant : uint8_t {
  opaque,
  opaque_replace,
  custom_opaque,
  custom_opaque_replace,
  masked,
  alpha,
  transmissive,
  background,
};
std::string_view mesh_pipeline_name(MeshPipelineVariant variant);

// The eight pipelines of one sample count (`quorvane.gpu.mesh.<name>.pipeline`), plus the
// depth of opaque and translucent items, drawn before they are shaded at that depth, from
// the program with (`depth`) and without the preset catalogue (`custom_depth`), and the
// ground catcher's shadow (`quorvane.gpu.mesh.ground.pipeline`, `ground_vs` / `ground_fs`).
struct MeshPipelineSet {
  uint32_t samples = 1;
  RenderPipelineHandle opaque, opaque_replace, custom_opaque, custom_opaque_replace, masked, alpha, transmissive,
      background;
  RenderPipelineHandle depth, custom_depth;
  RenderPipelineHandle ground;

  wgpu::WGPURenderPipeline pipeline(MeshPipelineVariant variant) const;
  // The depth pipeline drawn before an item of `variant` is shaded.
  wgpu::WGPURenderPipeline depth_of(MeshPipelineVariant variant) const;
};

// The section's objects, built once.
struct MeshPipelines {
  BindGroupLayoutHandle frame_layout;
  BindGroupLayoutHandle object_layout;
  BindGroupLayoutHandle output_layout;
  const EnvironmentBindings* environment = nullptr;
  const MaterialMapBindings* maps = nullptr;
  // The object group bound where no item's is (the background).
  MeshObjectUniform neutral_object;
  // The two programs: with (0) and without (1) the preset catalogue.
  ShaderModuleHandle modules[2];
  RenderPipelineHandle shadow;
  ComputePipelineHandle output;
  // Bilinear, clamped to the edge: the field operators' sampler.
  SamplerHandle field_sampler;
  // 1 x 1 transparent black rgba8: the input and field frames of a frame without them.
  TextureAndView fallback_texture;
  // 1 x 1 depth: the shadow map of a frame without one (and of the shadow pass itself).
  TextureAndView shadow_fallback;
  // The sets by sample count; a set not built yet, or refused, is empty.
  std::optional<MeshPipelineSet> single;
  std::optional<MeshPipelineSet> msaa;
  // Whether the device may be asked for the 4-sample set at all.
  bool msaa_allowed = true;

  // Builds the set of `samples` (1 or 4) on its first request; once tried, never again.
  void prepare(const GpuContext& context, uint32_t samples);

 private:
  std::mutex mutex_;
  bool tried_[2] = {false, false};
};

// The section the registry holds: the objects once built, and the lock that serialises
// whole scene frames.
struct MeshSection {
  std::mutex frame_lock;
  // The section's objects, built on the first call (the outcome is kept).
  std::expected<MeshPipelines*, std::string> pipelines(const GpuContext& context);

 private:
  std::mutex mutex_;
  std::unique_ptr<MeshPipelines> built_;
  std::string error_;
};

// The row of the pipeline table: an empty section.
void build_mesh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// Builds the section's objects for `context`; `msaa` false leaves the 4-sample set out.
std::expected<std::unique_ptr<MeshPipelines>, std::string> build_mesh_pipelines(const GpuContext& context,
                                                                               bool msaa);

// The set for `samples`: below 2 the single-sample set, else the 4-sample set; a missing set
// fails with "SCENE3D_HDR_UNAVAILABLE: HDR pipeline was not created" or
// "SCENE3D_HDR_MSAA_UNAVAILABLE: HDR 4x pipeline was not created".
std::expected<const MeshPipelineSet*, std::string> select_mesh_pipeline_set(const MeshPipelines& pipelines,
                                                                           uint32_t samples);

// The registry's mesh section objects (the shared registry's), or the error text.
std::expected<MeshPipelines*, std::string> shared_mesh_pipelines(const GpuContext& context);

// The shared registry's mesh section, or the error text.
std::expected<MeshSection*, std::string> shared_mesh_section();

// The frame group `quorvane.gpu.mesh.field.bg` over `field` (the bridged input or field
// frame, or the fallback texture) with the field sampler, beside the frame's blocks, input
// and shadow and opaque-copy views.
struct MeshFrameBindings {
  wgpu::WGPUBuffer scene = nullptr;
  wgpu::WGPUBuffer output = nullptr;
  wgpu::WGPUBuffer ground = nullptr;
  wgpu::WGPUTextureView input = nullptr;
  wgpu::WGPUTextureView shadow = nullptr;
  wgpu::WGPUTextureView opaque_copy = nullptr;
};
BindGroupHandle create_mesh_field_bind_group(const GpuContext& context, const MeshPipelines& pipelines,
                                             const MeshFrameBindings& frame, wgpu::WGPUTextureView field);

// Pipelines built by this process's mesh sections (tests of the once-per-device build).
uint64_t mesh_pipeline_builds();

}  // namespace quorvane::gpu
