#include "effects/scene3d/mesh/mesh_item_material.h"

#include <gtest/gtest.h>

namespace quorvane::effects::scene3d {
namespace {

using records::Scene3DNode;
namespace qj = quorvane::json;

Scene3DNode item(const char* type, qj::Value params) {
  return Scene3DNode{"item", "object", type, "", true, 0, std::move(params)};
}
Scene3DNode material(const char* id, qj::Value params, bool enabled = true) {
  return Scene3DNode{id, "material", "pbrMaterial", "", enabled, 0, std::move(params)};
}

TEST(MeshItemMaterial, PlainDefaults) {
  const Scene3DNode it = item("primitiveMesh", qj::Value::object());
  const MeshItemMaterial m = read_mesh_item_material({}, it);
  EXPECT_EQ(m, MeshItemMaterial{});  // the record's defaults are the plain ones
  EXPECT_EQ(m.alphaModeCutoff, -3.0f);
  EXPECT_EQ(m.presetCode, 0);
  EXPECT_EQ(material_presets().size(), 30u);
  for (size_t i = 0; i < material_presets().size(); ++i) EXPECT_EQ(material_presets()[i].code, i + 1);
}

TEST(MeshItemMaterial, PresetsAndLookupOrder) {
  struct Case {
    const char* preset;
    uint8_t code;
  } names[] = {{"Gold", 0}, {"gold ", 0}, {"custom", 0}, {"gold", 7}, {"emissive_neon", 29}};
  for (const Case& c : names) {
    EXPECT_EQ(read_mesh_item_material({}, item("primitiveMesh", {{"materialPreset", c.preset}})).presetCode, c.code) << c.preset;
  }
  // Copper's colour applies to primitives only; its other values to every kind.
  const MeshItemMaterial prim = read_mesh_item_material({}, item("primitiveMesh", {{"materialPreset", "copper"}}));
  EXPECT_NEAR(prim.baseColor[0], 0xd7 / 255.0f, 1e-6);
  const MeshItemMaterial imported = read_mesh_item_material({}, item("importedMesh", {{"materialPreset", "copper"}}));
  EXPECT_EQ(imported.baseColor, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(imported.metallic, 1.0f);
  EXPECT_EQ(imported.roughness, 0.24f);

  // The material node wins where its value has the right type.
  const std::vector<Scene3DNode> nodes = {material("m", {{"roughness", "abc"}, {"metallic", 0.7}}),
                                          material("m", {{"metallic", 0.1}})};
  const Scene3DNode it = item("svgMesh", {{"materialId", "m"}, {"roughness", 0.3}, {"metallic", 0.2}});
  const MeshItemMaterial m = read_mesh_item_material(nodes, it);
  EXPECT_EQ(m.roughness, 0.3f);
  EXPECT_EQ(m.metallic, 0.7f);
  // A disabled material node is skipped.
  const std::vector<Scene3DNode> disabled = {material("m", {{"metallic", 0.9}}, false)};
  EXPECT_EQ(read_mesh_item_material(disabled, it).metallic, 0.2f);

  const MeshItemMaterial neon = read_mesh_item_material({}, item("primitiveMesh", {{"materialPreset", "emissive_neon"}, {"emissiveStrength", 30}}));
  EXPECT_EQ(neon.emissiveStrength, 20.0f);
  EXPECT_EQ(neon.emissiveColor, (std::array<float, 3>{0.15f, 0.9f, 1.0f}));
}

TEST(MeshItemMaterial, ClampsColoursAndMaps) {
  struct Case {
    qj::Value params;
    float MeshItemMaterial::*field;
    float want;
  } cases[] = {
      {{{"ior", 0.5}}, &MeshItemMaterial::ior, 1.0f},
      {{{"ior", 4}}, &MeshItemMaterial::ior, 2.5f},
      {{{"textureScale", 0}}, &MeshItemMaterial::textureScale, 0.01f},
      {{{"attenuationDistance", 0}}, &MeshItemMaterial::attenuationDistance, 0.001f},
      {{{"textureRotation", 720}}, &MeshItemMaterial::textureRotation, 720.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_mesh_item_material({}, item("primitiveMesh", c.params)).*c.field, c.want) << c.params.dump();
  }
  EXPECT_EQ(read_mesh_item_material({}, item("primitiveMesh", {{"opacity", 2}})).baseColor[3], 1.0f);
  EXPECT_EQ(read_mesh_item_material({}, item("primitiveMesh", {{"opacity", -1}})).baseColor[3], 0.0f);
  const auto half = read_mesh_item_material({}, item("primitiveMesh", {{"baseColor", " #ff000080 "}, {"opacity", 0.5}}));
  EXPECT_NEAR(half.baseColor[3], 0.251f, 0.001f);
  EXPECT_EQ(parse_material_hex_color("#abc"), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(parse_material_hex_color("zz0000")[0], 1.0f);

  const std::vector<Scene3DNode> nodes = {material("m", {{"normalMapAssetId", ""}, {"ormMapAssetId", 5}})};
  const Scene3DNode it = item("primitiveMesh", {{"materialId", "m"}, {"normalMapAssetId", "n1"},
                                                 {"ormMapAssetId", "o1"}, {"baseColorMapAssetId", ""}});
  const MeshItemMaterialMaps maps = read_mesh_item_material_maps(nodes, it);
  EXPECT_FALSE(maps.normalMapAssetId.has_value());  // an empty text in the material node ends the search
  EXPECT_EQ(maps.ormMapAssetId, "o1");
  EXPECT_FALSE(maps.baseColorMapAssetId.has_value());
}

}  // namespace
}  // namespace quorvane::effects::scene3d
