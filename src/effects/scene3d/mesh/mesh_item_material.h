// The physically based material of a 3D mesh item and its texture maps.
//
// `read_mesh_item_material` resolves an item's material from its own parameters and from
// the enabled "pbrMaterial" node that its "materialId" names (that node's values win), with
// the defaults of one of thirty named presets. The preset codes 1 to 30 are what the mesh
// shader receives to choose its procedural surface pattern; 0 means no preset.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/scene3d.h"

namespace quorvane::effects::scene3d {

struct MeshItemMaterial {
  std::array<float, 4> baseColor{1.0f, 1.0f, 1.0f, 1.0f};
  float roughness = 0.62f;
  float metallic = 0.0f;
  float specular = 0.35f;
  float normalStrength = 0.25f;
  float textureScale = 2.5f;
  float textureRotation = 0.0f;  // degrees
  float grainStrength = 0.55f;
  float anisotropy = 0.0f;
  float transmission = 0.0f;
  float ior = 1.5f;
  float thickness = 0.0f;
  std::array<float, 3> attenuationColor{1.0f, 1.0f, 1.0f};
  float attenuationDistance = 20.0f;
  float dispersion = 0.0f;
  float environmentStrength = 1.0f;
  float mapScale = 1.0f;
  float mapRotation = 0.0f;
  float normalMapStrength = 1.0f;
  std::array<float, 3> emissiveColor{1.0f, 1.0f, 1.0f};
  float emissiveStrength = 0.0f;
  // A cutoff of 0 or more alpha-tests the base-colour map, -2.5..-1.5 treats it as opaque;
  // mesh-item materials carry -3, which is neither.
  float alphaModeCutoff = -3.0f;
  uint8_t presetCode = 0;
  bool operator==(const MeshItemMaterial&) const = default;
};

struct MeshItemMaterialMaps {
  std::optional<std::string> baseColorMapAssetId;
  std::optional<std::string> normalMapAssetId;
  std::optional<std::string> ormMapAssetId;  // occlusion, roughness, metalness
  std::optional<std::string> emissiveMapAssetId;
  bool operator==(const MeshItemMaterialMaps&) const = default;
};

// The defaults one named preset supplies.
struct MaterialPreset {
  std::string_view name;
  uint8_t code;
  std::string_view baseColor;
  float metallic;
  float roughness;
  float specular;
  float normalStrength;
  float textureScale;
  float grainStrength;
  float anisotropy;
  float transmission;
  float ior;
  float thickness;
  float attenuationDistance;
  std::string_view attenuationColor;
  float dispersion;
  float environmentStrength;
};

// The thirty presets in code order (index i holds code i + 1).
std::span<const MaterialPreset> material_presets();
// The preset of exactly this name (case-sensitive), or none.
const MaterialPreset* find_material_preset(std::string_view name);

// Material fields by key, read first in the item's material object (the parameters of its
// material node, or none) and then in the parameters the fallback record carries (the item's
// own). The key is split at "." into a path of object members; where the path does not end
// at a value of the wanted kind, the next object is tried. Numbers are JSON numbers (a text
// counts as absent) narrowed to 32 bits.
//
// `material_field_text`: a non-empty text as an owned copy; an empty text found in the
// material object ends the search with none. `material_field_str`: the text in place, empty
// allowed.
std::optional<std::string> material_field_text(const json::Value* material,
                                               const records::Scene3DNode& fallback,
                                               std::string_view key);
std::optional<std::string_view> material_field_str(const json::Value* material,
                                                   const records::Scene3DNode& fallback,
                                                   std::string_view key);
std::optional<float> material_field_number(const json::Value* material,
                                           const records::Scene3DNode& fallback,
                                           std::string_view key);

MeshItemMaterial read_mesh_item_material(std::span<const records::Scene3DNode> nodes,
                                         const records::Scene3DNode& item);
MeshItemMaterialMaps read_mesh_item_material_maps(std::span<const records::Scene3DNode> nodes,
                                                  const records::Scene3DNode& item);

// Red, green, blue, alpha of "#rrggbb" / "#rrggbbaa" (white space trimmed, "#" optional):
// a text of any other length is opaque white, a pair that is not hexadecimal gives 1.
std::array<float, 4> parse_material_hex_color(std::string_view text);

}  // namespace quorvane::effects::scene3d
