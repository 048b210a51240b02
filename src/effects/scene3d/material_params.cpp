/*
 * Packs resolved mesh items into the words the material programs read and gathers their map sets
 * alongside. Objects, vertices and map sets are appended in item order and are matched by position
 * alone, so an item must be skipped in all of them or in none. The maps stay out of the words: a
 * later step uploads each set and makes one bind group for it, in the same order. Preset indexes
 * are translated to catalogue codes first, and both the packed pattern and the transmission
 * estimate work on those codes.
 */
#include "effects/scene3d/material_params.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace quorvane::effects {

namespace {

using V3 = std::array<float, 3>;

// About y, then x, then z (as the geometry places points).
V3 rotate(V3 v, float rx, float ry, float rz) {
  v = {v[0] * std::cos(ry) + v[2] * std::sin(ry), v[1], -v[0] * std::sin(ry) + v[2] * std::cos(ry)};
  v = {v[0], v[1] * std::cos(rx) - v[2] * std::sin(rx), v[1] * std::sin(rx) + v[2] * std::cos(rx)};
  return {v[0] * std::cos(rz) - v[1] * std::sin(rz), v[0] * std::sin(rz) + v[1] * std::cos(rz), v[2]};
}

// Too short a vector gives zero, so a missing or degenerate tangent does not turn into NaN.
V3 normalise(V3 a) {
  const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return l <= 1e-6f ? V3{} : V3{a[0] / l, a[1] / l, a[2] / l};
}

// Preset index -> catalogue code: the chromes sit at 14 and 15, the metals and woods after
// polished chrome move down by two.
constexpr std::array<uint8_t, 31> kPresetCodes{0,  1,  2,  14, 15, 3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

}  // namespace

// Index 3 gives code 14 and index 5 gives code 3; an index past the table gives 255, which matches
// no preset rule in scene3d_material_transmission.
uint8_t scene3d_preset_shader_code(uint8_t preset_index) {
  return preset_index < kPresetCodes.size() ? kPresetCodes[preset_index] : 255;
}

gpu::MeshObjectParams scene3d_object_params(const scene3d::ResolvedMeshItem& item) {
  const scene3d::MeshItemMaterial& m = item.material;
  const scene3d::MeshItemTransform& t = item.transform;
  constexpr float kRadians = std::numbers::pi_v<float> / 180.0f;
  gpu::MeshObjectParams o;
  o.translate = {t.translate_x, t.translate_y, t.translate_z, 0};
  // The angles are already in radians, as rotate takes their sine and cosine directly.
  o.rotate = {t.rotation_x, t.rotation_y, t.rotation_z, 0};
  o.scale = {t.scale_x, t.scale_y, t.scale_z, 0};
  o.color = m.baseColor;
  o.material = {m.roughness, m.specular, m.metallic, m.normalStrength};
  o.pattern = {float(scene3d_preset_shader_code(m.presetCode)), m.textureScale, m.textureRotation, m.grainStrength};
  o.finish = {m.anisotropy, m.environmentStrength, item.receive_shadow ? 1.0f : 0.0f, 0};
  o.optical = {m.transmission, m.ior, m.thickness, m.dispersion};
  o.attenuation = {m.attenuationColor[0], m.attenuationColor[1], m.attenuationColor[2], m.attenuationDistance};
  // Of the values packed here only the map rotation is converted from degrees: 90 becomes about
  // 1.571.
  o.mapped = {m.mapScale, m.mapRotation * kRadians, m.normalMapStrength, m.alphaModeCutoff};
  o.emissive = {m.emissiveColor[0], m.emissiveColor[1], m.emissiveColor[2], m.emissiveStrength};
  return o;
}

// Applies the limits a preset puts on transmission and metallic, then takes the share of light
// that the metallic part leaves. Rules compare catalogue codes, not preset indexes. Code 16 with
// transmission 0.5 and metallic 1 is raised to 0.88, has its metallic set to 0 and returns 0.88;
// code 26 with transmission 1 and metallic 0 gets metallic 0.65 and returns 0.35.
float scene3d_material_transmission(const scene3d::MeshItemMaterial& m) {
  const uint8_t code = scene3d_preset_shader_code(m.presetCode);
  float transmission = std::clamp(m.transmission, 0.0f, 1.0f);
  float metallic = std::clamp(m.metallic, 0.0f, 1.0f);
  if (code == 13) transmission = std::max(transmission, 0.72f);
  if (code >= 16 && code <= 19) transmission = std::max(transmission, 0.88f);
  // Fully metallic, so these two return 0 whatever transmission the item asks for.
  if (code == 2 || code == 14) metallic = 1.0f;
  // Pairs of code and least metallic value; a higher value set on the item is kept.
  constexpr std::pair<uint8_t, float> kMetals[] = {{1, 0.92f}, {3, 0.94f}, {4, 0.94f}, {5, 0.95f}, {15, 0.96f}};
  for (const auto& [metal, least] : kMetals) {
    if (code == metal) metallic = std::max(metallic, least);
  }
  if (code == 26) metallic = std::max(metallic, 0.65f);
  if (code == 30) metallic = std::max(metallic, 0.72f);
  // The glass, wood and plastic presets set metallic to 0.
  if (code == 13 || (code >= 16 && code <= 25) || (code >= 6 && code <= 12) || code == 29) metallic = 0.0f;
  return transmission * (1.0f - metallic);
}

Scene3DMaterialData scene3d_material_data(std::span<const scene3d::ResolvedMeshItem> items,
                                          const quorvane::assets::AssetStore* store,
                                          uint32_t max_map_dimension,
                                          std::span<const std::array<float, 2>> uvs) {
  Scene3DMaterialData out;
  std::vector<gpu::MeshMaterialObject> objects;
  std::vector<gpu::MeshVertexSurface> vertices;
  for (const scene3d::ResolvedMeshItem& item : items) {
    // An item without geometry adds no object, no vertices and no map entry, so entry i of `maps`
    // belongs to the i-th packed object and not to the i-th item.
    if (!item.mesh || item.mesh->positions.empty() || item.mesh->triangles.empty()) continue;
    const scene3d::SceneMesh& mesh = *item.mesh;
    // Keeps the total vertex count within 32 bits. The test comes before anything is appended, so
    // packing ends with whole items; the remaining ones are left out.
    if (vertices.size() + mesh.positions.size() > std::numeric_limits<uint32_t>::max()) break;
    const scene3d::MeshItemTransform& t = item.transform;
    gpu::MeshMaterialObject object{scene3d_object_params(item), {}};
    auto maps = resolve_mesh_material_maps(shared_material_maps_cache(), item.material_maps, store,
                                           max_map_dimension);
    // The maps reach the programs as textures (scene3d_material_map_groups), not in the words.
    out.maps.push_back(std::move(maps));
    objects.push_back(object);
    // An attribute is used only when it has one value per position. Otherwise the default of the
    // vertex record stays, and the lists are not read past their end.
    const bool normals = mesh.normals.size() == mesh.positions.size();
    const bool uvs = mesh.uvs.size() == mesh.positions.size();
    const bool tangents = mesh.tangents.size() == mesh.positions.size();
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
      gpu::MeshVertexSurface s;
      const auto& q = mesh.positions[i];
      s.local_position = {q[0], q[1], q[2], 1};
      if (normals) s.local_normal = {mesh.normals[i][0], mesh.normals[i][1], mesh.normals[i][2], 0};
      if (uvs) s.uv = {mesh.uvs[i][0], mesh.uvs[i][1], 0, 0};
      if (tangents) {
        const auto& g = mesh.tangents[i];
        const V3 w = normalise(rotate({g[0] / t.scale_x, g[1] / t.scale_y, g[2] / t.scale_z}, t.rotation_x,
                                      t.rotation_y, t.rotation_z));
        // The fourth component keeps only the sign of the handedness; 0 counts as positive.
        s.tangent = {w[0], w[1], w[2], g[3] < 0 ? -1.0f : 1.0f};
      }
      vertices.push_back(s);
    }
  }
  // Replaces the mesh coordinates only when the list covers all packed vertices, counted across
  // items in packing order: meshes of 4 and 6 vertices need 10 pairs. With any other length, an
  // empty list included, the coordinates of the meshes remain.
  if (uvs.size() == vertices.size()) {
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i].uv = {uvs[i][0], uvs[i][1], 0, 0};
  }
  out.words = gpu::pack_mesh_material_data(objects, vertices);
  return out;
}

// Gathers the maps without packing words. Unlike scene3d_material_data it adds a null entry for an
// item without geometry, so entry i here belongs to item i.
Scene3DMaterialData scene3d_item_material_maps(std::span<const scene3d::ResolvedMeshItem> items,
                                               const quorvane::assets::AssetStore* store,
                                               uint32_t max_map_dimension) {
  Scene3DMaterialData out;
  for (const scene3d::ResolvedMeshItem& item : items) {
    const bool drawn = item.mesh && !item.mesh->positions.empty() && !item.mesh->triangles.empty();
    out.maps.push_back(drawn ? resolve_mesh_material_maps(shared_material_maps_cache(), item.material_maps, store,
                                                          max_map_dimension)
                             : nullptr);
  }
  return out;
}

// Gives one group per entry of `maps`, in order, so callers can index groups as they index the
// maps. Sets already uploaded reuse their textures, which makes repeated calls cheap in uploads;
// the bind groups themselves are made anew each time.
std::expected<std::vector<gpu::BindGroupHandle>, std::string> scene3d_material_map_groups(
    const gpu::GpuContext& context, const Scene3DMaterialData& data, gpu::wgpu::WGPUBindGroupLayout layout) {
  auto shared = gpu::shared_material_map_bindings();
  if (!shared) return std::unexpected(shared.error());
  std::vector<gpu::BindGroupHandle> groups;
  for (const auto& set : data.maps) {
    std::shared_ptr<const gpu::MaterialMapTextures> textures;
    // An entry without a set still gets a group, bound with null textures, because leaving it out
    // would shift the groups after it.
    if (set) {
      auto uploaded = material_map_textures(context, *set);
      // One failed upload fails the whole call, and the groups made so far are released with the
      // vector.
      if (!uploaded) return std::unexpected(std::move(uploaded.error()));
      textures = std::move(*uploaded);
    }
    groups.push_back(gpu::bind_material_maps(context, **shared, layout, textures.get()));
  }
  return groups;
}

}  // namespace quorvane::effects
