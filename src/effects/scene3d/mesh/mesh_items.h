// Mesh items of a Scene3D layer resolved for drawing.
//
// Every drawable object of type "svgMesh", "textMesh", "importedMesh" or "primitiveMesh"
// becomes one `ResolvedMeshItem` (an imported model one per part): a shared mesh,
// normalised so that its larger extent is 1.25 scene units and centred on the origin, with
// the item's material, texture maps, placement, field-driven operator and shadow flags.
// `mesh_key` identifies the geometry: equal keys mean equal meshes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/asset_store.h"
#include "base/sip_hasher.h"
#include "effects/scene3d/mesh/budget_lru_cache.h"
#include "effects/scene3d/mesh/gltf_document.h"
#include "effects/scene3d/mesh/mesh_item_material.h"
#include "effects/scene3d/mesh/scene_mesh.h"

namespace quorvane::effects::scene3d {

// Placement of an item: rotations in radians, each scale at least 0.0001.
struct MeshItemTransform {
  float translate_x = 0.0f;
  float translate_y = 0.0f;
  float translate_z = 0.0f;
  float rotation_x = 0.0f;
  float rotation_y = 0.0f;
  float rotation_z = 0.0f;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  float scale_z = 1.0f;
  bool operator==(const MeshItemTransform&) const = default;
};

// The field-driven operator that targets an item. Mode codes: 1 "displacement", 2 "normal",
// 3 "refraction", 4 "uvWarp", 0 none; channel codes: 0 luminance, 1 red, 2 green, 3 blue,
// 4 alpha. `field_kind` is the code of what the field samples, the only two a mesh can read:
// 1 the input frame, 4 the layer's field frame; 5 stands for no binding.
struct MeshItemFieldBinding {
  float mode = 0.0f;
  float strength = 0.0f;
  float normal_strength = 1.0f;
  float channel = 0.0f;
  uint8_t field_kind = 5;
  uint8_t invert = 0;
  bool operator==(const MeshItemFieldBinding&) const = default;
};

struct ResolvedMeshItem {
  MeshItemMaterialMaps material_maps;
  MeshItemMaterial material;
  SharedSceneMesh mesh;  // normalised and finalised; never changed once shared
  uint64_t mesh_key = 0;
  MeshItemFieldBinding field_binding;
  MeshItemTransform transform;
  bool cast_shadow = true;
  bool receive_shadow = true;
};

// What item resolution reads of a scene description: the drawable objects in drawing order,
// the field-driven operators (displacement mode first, then every other mode) and the fields.
// `mesh_item_scene_of` fills it from the scene record.
struct MeshItemObject {
  std::string node_id;
  std::string type;  // "imagePlane", "svgMesh", "textMesh", "importedMesh", "primitiveMesh"
  bool cast_shadow = true;
  bool receive_shadow = true;
};
struct MeshItemOperator {
  std::optional<std::string> target;
  std::optional<std::string> field_id;
  std::string mode;
  float strength = 0.0f;
  float normal_strength = 1.0f;
  bool enabled = false;
};
struct MeshItemField {
  std::string id;
  uint8_t kind = 0;  // the field's source code (1 the input frame, 4 the layer's field frame, ...)
  uint8_t channel = 0;
  bool invert = false;
};
struct MeshItemScene {
  std::vector<MeshItemObject> objects;
  std::vector<MeshItemOperator> displacement_operators;
  std::vector<MeshItemOperator> other_operators;
  std::vector<MeshItemField> fields;
};

// The view of a scene record with `objects` (id, nodeType, castShadow, receiveShadow),
// `fields` (id, source as the kind, channel, invert) and the operator lists `displacementOperators`,
// `surfaceOperators`, `sceneOperators` (target, fieldId, mode, strength, normalStrength,
// enabled).
template <class Scene>
MeshItemScene mesh_item_scene_of(const Scene& scene) {
  MeshItemScene view;
  for (const auto& o : scene.objects) view.objects.push_back({o.id, o.nodeType, o.castShadow, o.receiveShadow});
  auto add_operators = [](const auto& list, std::vector<MeshItemOperator>& out) {
    for (const auto& op : list) {
      out.push_back({op.target, op.fieldId, op.mode, op.strength, op.normalStrength, op.enabled});
    }
  };
  add_operators(scene.displacementOperators, view.displacement_operators);
  add_operators(scene.surfaceOperators, view.other_operators);
  add_operators(scene.sceneOperators, view.other_operators);
  for (const auto& f : scene.fields) {
    view.fields.push_back({f.id, static_cast<uint8_t>(f.source), static_cast<uint8_t>(f.channel), f.invert});
  }
  return view;
}

using AssetStore = quorvane::assets::AssetStore;

// Every mesh item of the scene in drawing order (an imported model one record per part), or
// the first error. Geometry comes from the process-wide caches when its key is known.
std::expected<std::vector<ResolvedMeshItem>, std::string> resolve_scene3d_mesh_items(
    std::span<const records::Scene3DNode> nodes, const MeshItemScene& scene, uint32_t width,
    uint32_t height, const AssetStore* assets);

// The mesh of one SVG, text or primitive item in its own model space; none when the item
// has nothing to draw (an unknown node type, a missing asset).
std::expected<std::optional<SceneMesh>, std::string> build_scene3d_item_meshes(
    const records::Scene3DNode& node, const AssetStore* assets, uint32_t canvas_width,
    uint32_t canvas_height);

uint64_t mesh_item_cache_key(const records::Scene3DNode& node, uint32_t width, uint32_t height,
                             const AssetStore* assets);
// Feeds an item's parameters into the hasher, leaving out the keys that change material,
// placement or asset bookkeeping but not geometry.
void hash_mesh_params(const qj::Value& value, base::SipHasher& hasher);
MeshItemTransform read_mesh_item_transform(const records::Scene3DNode& node);
MeshItemFieldBinding read_mesh_item_field_binding(const MeshItemScene& scene, std::string_view node_id);
float resolve_font_size_px(const qj::Value& parameters, uint32_t canvas_width, uint32_t canvas_height);

// The process-wide caches of resolved geometry, each made on its first use: item meshes,
// static imported models, parsed glTF documents (and, in the glTF files, the model templates
// and the decoded accessors and index lists).
struct ImportedModel {
  std::vector<MaterialMesh> parts;
};
struct ParsedDocument {
  GltfDocument document;
  ContentHash hash{};
};
BudgetLruCache<SceneMesh>& item_mesh_cache();
FirstUseLruCache<SceneMesh>& item_mesh_cache_slot();
FirstUseLruCache<ImportedModel>& imported_model_cache_slot();
FirstUseLruCache<ParsedDocument>& gltf_document_cache_slot();
// Empties, one lock at a time, the item-mesh, imported-model, glTF document, glTF template,
// accessor and index caches. A cache never made is left unmade; a poisoned one is skipped.
void clear_mesh_item_caches();

}  // namespace quorvane::effects::scene3d
