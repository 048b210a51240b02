// Imported glTF models: the unposed template of a document, its cache, and posing.
//
// `build_gltf_scene_meshes` reads a document's nodes (local transforms), the parent of every
// node, and every triangle primitive of every node reached from the active scene with its
// mesh in node-local space, morph targets, skin and material. The template is immutable and
// cached by the model's content hash (`build_gltf_template_model`); `pose_gltf_template`
// samples one animation clip at the item's time on a copy of the nodes and returns plain
// meshes in model space, with morph targets, skinning and node transforms applied on the CPU.
// Matrices are 4 x 4, column-major, as glTF stores them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/scene3d/mesh/gltf_document.h"
#include "effects/scene3d/mesh/mesh_item_material.h"
#include "effects/scene3d/mesh/scene_mesh.h"

namespace quorvane::effects::scene3d {

using Mat4 = std::array<float, 16>;
inline constexpr Mat4 kIdentity4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct GltfNode {
  std::vector<float> weights;  // empty: the primitive's default weights apply
  Vec4 rotation{0, 0, 0, 1};   // quaternion x, y, z, w
  bool has_matrix = false;
  Mat4 matrix = kIdentity4;
  Vec3 translation{0, 0, 0};
  Vec3 scale{1, 1, 1};
};

struct GltfMorphTarget {
  std::vector<Vec3> position_deltas;
  std::vector<Vec3> normal_deltas;
};

struct GltfSkin {
  std::vector<Vec4> joints;   // joint slots per vertex, held as numbers
  std::vector<Vec4> weights;  // per vertex
  std::vector<uint64_t> joint_nodes;
  std::vector<Mat4> inverse_bind_matrices;
};

struct GltfPrimitive {
  SceneMesh mesh;  // in the local space of its node
  std::vector<GltfMorphTarget> morph_targets;
  std::vector<float> default_weights;
  std::optional<GltfSkin> skin;
  MeshItemMaterialMaps material_maps;
  MeshItemMaterial material;
  uint64_t node = 0;
  uint32_t material_slot = 0;  // the glTF material index, all ones without one
};

struct MeshNormalisation {
  Vec3 centre{0, 0, 0};
  float factor = 1.0f;
};

struct GltfTemplateModel {
  std::vector<GltfNode> nodes;
  std::vector<std::optional<uint64_t>> parents;
  std::vector<GltfPrimitive> primitives;
  std::optional<ContentHash> content_hash;
  // From the rest pose: the centre of the box of all positions and 1.25 / its largest side.
  MeshNormalisation normalisation;
};
using SharedGltfTemplate = std::shared_ptr<const GltfTemplateModel>;

std::expected<GltfTemplateModel, std::string> build_gltf_scene_meshes(
    const qj::Value& root, std::span<const uint8_t> buffer, const std::optional<ContentHash>& hash);
// Cached by content hash; without a hash the template is built on every call.
std::expected<SharedGltfTemplate, std::string> build_gltf_template_model(
    const qj::Value& root, std::span<const uint8_t> buffer, const std::optional<ContentHash>& hash);
BudgetLruCache<GltfTemplateModel>& gltf_template_cache();
FirstUseLruCache<GltfTemplateModel>& gltf_template_cache_slot();
uint64_t gltf_template_cost(const GltfTemplateModel& model);

// Poses the template at the item's "animationClip", "animationTime" and "animationLoop".
std::expected<std::vector<MaterialMesh>, std::string> pose_gltf_template(
    const GltfTemplateModel& model, const qj::Value& root, std::span<const uint8_t> buffer,
    const qj::Value& parameters);
std::vector<float> sample_gltf_sampler(std::span<const float> times, std::span<const float> values,
                                       size_t components, std::string_view interpolation, float t);
std::expected<std::vector<MaterialMesh>, std::string> walk_gltf_node_tree(
    const GltfTemplateModel& model, std::span<const GltfNode> posed);
Mat4 mul_mat4(const Mat4& a, const Mat4& b);
Mat4 gltf_node_local_matrix(const GltfNode& node);

void recentre_material_meshes(std::vector<MaterialMesh>& meshes, Vec3 centre, float factor);
MeshItemMaterialMaps material_map_asset_ref(const MeshItemMaterialMaps& maps);

// Index lists (indices decoded as unsigned integers), cached by content hash.
using IndexList = std::vector<uint32_t>;
std::expected<IndexList, std::string> read_gltf_index_accessor(const qj::Value& root,
                                                               std::span<const uint8_t> buffer,
                                                               uint64_t index);
std::expected<std::shared_ptr<const IndexList>, std::string> read_cached_gltf_indices(
    const qj::Value& root, std::span<const uint8_t> buffer, uint64_t index,
    const std::optional<ContentHash>& hash);
BudgetLruCache<IndexList>& gltf_index_cache();
FirstUseLruCache<IndexList>& gltf_index_cache_slot();

std::vector<Triangle> triangles_from_index_list(std::span<const uint64_t> indices);
std::vector<Triangle> triangle_strip_triangles(std::span<const uint64_t> indices);
std::vector<Triangle> triangle_fan_triangles(std::span<const uint64_t> indices);

// Completes a mesh read from raw attributes: area-weighted vertex normals where none are
// given, then `finalize_scene_mesh`.
void finish_scene_mesh(SceneMesh& mesh);

// The glTF material of a primitive as an item material with its map asset ids.
void read_gltf_material(const qj::Value& root, std::optional<uint64_t> index,
                        MeshItemMaterial& material, MeshItemMaterialMaps& maps);

}  // namespace quorvane::effects::scene3d
