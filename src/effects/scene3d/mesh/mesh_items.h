// Mesh items of a Scene3D layer resolved for drawing.
//
// Every drawable object of type "svgMesh", "textMesh", "importedMesh" or "primitiveMesh"
// becomes one `ResolvedMeshItem` (an imported model one per part): a shared mesh,
// normalised so that its larger extent is 1.25 scene units and centred on the origin, with
// the item's material, texture maps, placement, field-driven operator and shadow flags.
// `mesh_key` identifies the geometry: equal keys mean equal meshes.
#pragma once

#include <cstdint>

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
// 4 alpha; field kind 5 stands for no binding.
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

}  // namespace quorvane::effects::scene3d
