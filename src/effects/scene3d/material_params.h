// The material values of drawn 3D scene items as the mesh raster shades them: each item's
// object block (placement, material values, the code of its procedural preset), its maps,
// and each vertex's surface attributes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "assets/asset_store.h"
#include "effects/scene3d/material_maps.h"
#include "effects/scene3d/mesh/mesh_items.h"
#include "gpu/mesh/material_data.h"

namespace quorvane::effects {

// The code of the shading program's preset catalogue for a material preset index (0 the
// custom material, 1 to 30 the presets in their list order); other indices keep the plain
// values (code 255).
uint8_t scene3d_preset_shader_code(uint8_t preset_index);

gpu::MeshObjectParams scene3d_object_params(const scene3d::ResolvedMeshItem& item);

// How much of the material transmits once its preset has applied its bounds (the glass
// presets raise it to 0.72 or 0.88, metals take it away): the share the shading program
// refracts, and what decides whether the item is drawn as a translucent one.
float scene3d_material_transmission(const scene3d::MeshItemMaterial& material);

// The raster's material data for the items it draws (the items with vertices and
// triangles, as the geometry takes them), with each item's maps from the shared cache.
// `uvs`, when it holds one pair per drawn vertex, replaces the meshes' texture coordinates
// (the geometry's, moved by uvWarp fields).
struct Scene3DMaterialData {
  std::vector<gpu::MaterialWord> words;
  // One per drawn object, in object order; null for an object without maps (held while the
  // words are used).
  std::vector<std::shared_ptr<const MaterialMapSet>> maps;
};
Scene3DMaterialData scene3d_material_data(std::span<const scene3d::ResolvedMeshItem> items,
                                          const quorvane::assets::AssetStore* store,
                                          uint32_t max_map_dimension,
                                          std::span<const std::array<float, 2>> uvs = {});

// The maps of every item (null for an item without maps or without anything to draw), in
// item order, from the shared cache; the words stay empty.
Scene3DMaterialData scene3d_item_material_maps(std::span<const scene3d::ResolvedMeshItem> items,
                                               const quorvane::assets::AssetStore* store,
                                               uint32_t max_map_dimension);

// The material-maps group of every drawn object on `layout` (the material maps layout of
// gpu/material/material_map_textures.h): its maps as textures, uploaded once per map set, or
// the neutral textures for an object without maps.
std::expected<std::vector<gpu::BindGroupHandle>, std::string> scene3d_material_map_groups(
    const gpu::GpuContext& context, const Scene3DMaterialData& data, gpu::wgpu::WGPUBindGroupLayout layout);

}  // namespace quorvane::effects
