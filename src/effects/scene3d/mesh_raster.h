// The mesh path of a 3D scene: resolved mesh items placed in world space and drawn with a
// depth test through the scene's orbit camera, lit by the first directional light and the
// ambient light, over the scene background, in the output kind of the scene ("beauty",
// "depth" or "normals").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "effects/scene3d/environment_map.h"
#include "effects/scene3d/mesh/mesh_items.h"
#include "effects/scene3d/scene3d_scene.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/mesh/mesh_render_pass.h"

namespace quorvane::effects {

inline constexpr std::string_view kScene3DHdrTargetUnavailable =
    "SCENE3D_HDR_UNAVAILABLE: selected GPU cannot render the Scene3D v2 HDR target";

// The frame's block of the mesh programs for the scene at width x height, lit by
// `environment` when given and by the built-in studio without one (`environment_params` 0).
gpu::SceneParams scene3d_scene_params(const Scene3DScene& scene, uint32_t width, uint32_t height,
                                      const Scene3DEnvironmentMaps* environment);

// The output pass's block: the tone curve, 2^exposure and the output kind.
gpu::MeshOutputParams scene3d_output_params(const Scene3DScene& scene);

// The shadow map's edge: the device's largest texture side, at most 1024, 2048 or 4096 for
// the tiers strict60, balanced and quality.
uint32_t scene3d_shadow_map_size(const Scene3DScene& scene, uint32_t max_texture_dimension);

// The orthographic shadow view along the first light fitted around the shadow casters' boxes
// (and the ground rectangle under them when the ground shadow is on), with its filter;
// shadows stay off for outputs other than beauty, without a light or when it casts none.
// `ground` holds the ground rectangle when the ground shadow is on (all zero otherwise).
void fit_scene3d_shadows(gpu::SceneParams& params, gpu::GroundParams& ground, const Scene3DScene& scene,
                         std::span<const scene3d::ResolvedMeshItem> items, uint32_t width,
                         uint32_t height, uint32_t shadow_map_size);

// The frames the field operators of mesh items sample (RGBA8, rows top to bottom, width x
// height): the input frame (an item field with source code 1) and the layer's field frame
// (code 4). An empty span is a frame that is not there: an operator on it changes nothing.
struct Scene3DFieldFrames {
  std::span<const uint8_t> input;
  std::span<const uint8_t> field;
  uint32_t width = 0;
  uint32_t height = 0;
};

// World-space geometry of the items, as the vertex program places it, on the CPU (the
// reference the GPU placement is checked against): each mesh scaled, rotated (about y, then
// x, then z), moved by its depth translate, then by its canvas offset (translate x and y, in
// halves of the canvas: a point moves by 2 x translate in normalised device coordinates);
// items without vertices or triangles are left out.
//
// The field operator bound to an item (its `field_binding`, with strength above 0.0001)
// works on the field value f at a texture coordinate (clamped to 0..1, sampled bilinearly
// between texel centres, its channel, inverted as 1 - f) and the field's central-difference
// gradient g one texel apart (right - left, down - up): "displacement" moves each vertex
// along its normal by (f - 0.5) x strength x 0.3 before placement; "uvWarp" moves the map
// coordinate by g x strength x 0.08 (per vertex here, per fragment on the GPU).
// "displacement", "normal" and "refraction" bend the shading normal n per fragment, to
// normalise(n - T g.x + B g.y) with g (at the fragment's texture coordinate) scaled by
// strength x max(normal strength, 0) x 4 over the tangent frame (T the tangent made
// orthogonal to n, B = n x T times the handedness): each object names that scale, the
// channel and the frame.
struct Scene3DGeometryObject {
  gpu::RasterVec4 base_color{1, 1, 1, 1};
  gpu::RasterVec4 surface{};   // roughness, metallic, specular, flags
  gpu::RasterVec4 emissive{};  // sRGB colour, strength
  // Environment strength, the normal tilt (0 for none), the channel (+ 8 inverted) and the
  // frame's code (1 input, 4 field).
  gpu::RasterVec4 finish{};
};
struct Scene3DGeometryLayer {
  uint32_t first_triangle = 0;
  uint32_t triangle_count = 0;
};
struct Scene3DMeshGeometry {
  std::vector<gpu::RasterVec4> positions;
  std::vector<gpu::RasterVec4> normals;
  // The coordinates the material maps read: the mesh's texture coordinates ((0, 0) where it
  // has none), moved by a uvWarp field.
  std::vector<std::array<float, 2>> uvs;
  std::vector<gpu::RasterVec4> colours;  // the mesh's vertex colours, white where it has none
  std::vector<std::array<uint32_t, 4>> triangles;  // three vertices and the object
  std::vector<Scene3DGeometryObject> objects;
  // Translucent items, farthest first (see scene3d_layer_order).
  std::vector<Scene3DGeometryLayer> layers;
};
Scene3DMeshGeometry scene3d_mesh_geometry(std::span<const scene3d::ResolvedMeshItem> items,
                                          const Scene3DScene& scene, uint32_t width,
                                          uint32_t height,
                                          const Scene3DFieldFrames& fields = {});

// The translucent items (transmission above 0.001, opacity below 0.999 or alpha blending)
// that have something to draw, as indices into `items`, farthest first by the view depth of
// their origin; ties keep item order.
std::vector<uint32_t> scene3d_layer_order(std::span<const scene3d::ResolvedMeshItem> items,
                                          const Scene3DScene& scene);

// The flags of an item's drawn object (gpu/mesh/mesh_render_pass.h), which choose its
// pipelines; the raster adds whether its material asks for a preset.
uint32_t scene3d_mesh_item_flags(const scene3d::ResolvedMeshItem& item);

// True when some item's field operator samples the input frame.
bool scene3d_items_sample_input(std::span<const scene3d::ResolvedMeshItem> items);

// The environment comes from the scene's resolved environment at its performance tier (a
// custom one from the store's HDR asset). `field` is the layer's field frame when it has one;
// field operators sample it, or the input frame itself, as a texture copied from the frame on
// the GPU.
std::expected<gpu::LayerBuffer, std::string> render_scene3d_meshes(
    const gpu::GpuContext& context, std::span<const scene3d::ResolvedMeshItem> items,
    const Scene3DScene& scene, const gpu::LayerBuffer& input, uint32_t width, uint32_t height,
    const quorvane::assets::AssetStore* store = nullptr,
    std::optional<std::span<const uint8_t>> field = std::nullopt);

// The same with the environment given: null lights the meshes with the built-in studio.
std::expected<gpu::LayerBuffer, std::string> render_scene3d_meshes_lit_by(
    const gpu::GpuContext& context, std::span<const scene3d::ResolvedMeshItem> items,
    const Scene3DScene& scene, const gpu::LayerBuffer& input, uint32_t width, uint32_t height,
    const Scene3DEnvironmentMaps* environment, const quorvane::assets::AssetStore* store = nullptr,
    std::optional<std::span<const uint8_t>> field = std::nullopt);

}  // namespace quorvane::effects
