// The mesh raster program of 3D scenes: triangles in world space (positions and normals as
// four floats a vertex, triangles as four u32: three vertex indices and an object index)
// drawn through an orbit camera with a depth test into a new frame. Compute passes only:
// clear, nearest depth per pixel, triangle id per pixel, then shading. The pipelines are
// built on first use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/material/environment_textures.h"

namespace quorvane::gpu {

using RasterVec4 = std::array<float, 4>;

// The uniform block (400 bytes).
struct MeshRasterParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t triangle_count = 0;
  uint32_t output_mode = 0;      // 0 beauty, 1 depth, 2 normals
  uint32_t background_mode = 0;  // 0 transparent, 1 solid, 2 input, 3 gradient, 4 environment
  uint32_t tonemap = 1;          // 0 none, 1 ACES
  uint32_t groups_x = 0;         // set by the runner
  uint32_t first_triangle = 0;   // set by the runner for a translucent item's passes
  RasterVec4 view{};  // aspect, tan(fov / 2), near, far
  RasterVec4 camera_pos{}, camera_right{}, camera_up{}, camera_forward{};
  RasterVec4 light_dir{};    // unit direction towards the light, intensity
  RasterVec4 light_color{};  // sRGB
  RasterVec4 ambient{};      // sRGB colour, intensity
  RasterVec4 background_color{}, gradient_a{}, gradient_b{};
  RasterVec4 gradient{};  // direction x, direction y, offset, exposure factor
  RasterVec4 environment{};       // intensity, rotation (turns), highest specular level, 1 sampled
  RasterVec4 environment_size{};  // irradiance width, height, base width, height
  RasterVec4 shadow_right{};      // light-space right, snapped centre x
  RasterVec4 shadow_up{};         // light-space up, snapped centre y
  RasterVec4 shadow_forward{};    // light-space forward, minimum depth
  RasterVec4 shadow_params{};     // 1 / half width, 1 / half height, 1 / depth span, 1 / size
  RasterVec4 shadow_filter{};     // enabled, softness, constant bias, normal bias
  RasterVec4 shadow_quality{};    // taps, filter radius in texels, map size
  RasterVec4 ground_center{};     // centre x, height, centre z, enabled
  RasterVec4 ground_extent{};     // half size x, half size z
  RasterVec4 ground_style{};      // sRGB shadow colour, opacity
};
static_assert(sizeof(MeshRasterParams) == 400);

// One drawn object: sRGB base colour with opacity; roughness, metallic, specular and the
// flags (1 casts shadows, 2 receives them, 4 translucent: drawn after the opaque objects);
// the emitted light (sRGB colour times strength); how strongly it reflects the environment.
struct MeshRasterObject {
  RasterVec4 base_color{1, 1, 1, 1};
  RasterVec4 surface{0.62f, 0.0f, 0.35f, 0.0f};
  RasterVec4 emissive{1, 1, 1, 0};  // sRGB colour, strength
  RasterVec4 finish{1, 0, 0, 0};    // environment strength
};
static_assert(sizeof(MeshRasterObject) == 64);

// The triangles of one translucent item.
struct MeshRasterLayer {
  uint32_t first_triangle = 0;
  uint32_t triangle_count = 0;
};

struct MeshRasterGeometry {
  std::span<const RasterVec4> positions;  // world xyz
  std::span<const RasterVec4> normals;    // one per position
  std::span<const RasterVec4> colours;    // one per position (linear multipliers), or none: white
  std::span<const std::array<uint32_t, 4>> triangles;
  std::span<const MeshRasterObject> objects;
  // The irradiance map, then the specular levels from the largest; empty (with an
  // environment intensity of 0) for no environment light.
  std::span<const RasterVec4> environment;
  // The translucent items in drawing order (farthest first); their objects carry flag 4.
  std::span<const MeshRasterLayer> layers;
  // The objects' material blocks, vertex attributes and map texels (see material_data.h);
  // none: every object a plain custom material of its raster record.
  std::span<const std::array<uint32_t, 4>> material;
  // The sampled environment as textures, or none: the built-in studio lights the scene (the
  // block's `environment` w says which: 1 sampled, 0 the studio). The compute raster reads
  // these and not `environment`.
  const EnvironmentTextures* environment_textures = nullptr;
};

struct MeshRasterPipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle clear, shadow_clear, shadow_raster, raster_depth, raster_id, shade;
  ComputePipelineHandle layer_clear, layer_depth, layer_id, layer_blend;
  // The shading passes built without the procedural preset catalogue, for frames whose
  // objects all use custom materials (a much smaller program).
  ComputePipelineHandle shade_custom, layer_blend_custom;
};

std::expected<const MeshRasterPipelines*, std::string> shared_mesh_raster_pipelines();

// Records the passes into one encoder and submits it (the shadow passes only while
// `shadow_filter` is enabled; a shadow map too large for one storage binding beside the frame
// is halved until it fits); the output frame is `quorvane.gpu.mesh.output`. Index and object
// references must lie within the lists.
std::expected<LayerBuffer, std::string> run_mesh_raster(const GpuContext& context,
                                                        const MeshRasterPipelines& pipelines,
                                                        MeshRasterParams params,
                                                        const MeshRasterGeometry& geometry,
                                                        const LayerBuffer& input);

}  // namespace quorvane::gpu
