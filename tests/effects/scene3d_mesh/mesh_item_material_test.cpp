/*
 * Checks how a mesh item's material is put together from its own parameters, the material node it
 * names with "materialId" and a preset. The tests first pin the defaults, then which source wins,
 * then limits, colour texts and texture map ids. The last one goes below the reader to the field
 * lookups, which try the material object first and the item's node second. Two helpers build the
 * nodes, and no state is shared between tests.
 */
#include "effects/scene3d/mesh/mesh_item_material.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace quorvane::effects::scene3d {
namespace {

using records::Scene3DNode;
namespace qj = quorvane::json;

Scene3DNode item(const char* type, qj::Value params) {
  return Scene3DNode{"item", "object", type, "", true, 0, std::move(params)};
}
// The id is what an item's "materialId" refers to; two nodes may carry the same one, which the
// lookup test uses.
Scene3DNode material(const char* id, qj::Value params, bool enabled = true) {
  return Scene3DNode{id, "material", "pbrMaterial", "", enabled, 0, std::move(params)};
}

TEST(MeshItemMaterial, PlainDefaults) {
  const Scene3DNode it = item("primitiveMesh", qj::Value::object());
  const MeshItemMaterial m = read_mesh_item_material({}, it);
  EXPECT_EQ(m, MeshItemMaterial{});  // the record's defaults are the plain ones
  // Written out as numbers because the comparison above would still pass if the record's own
  // defaults changed.
  EXPECT_EQ(m.alphaModeCutoff, -3.0f);
  EXPECT_EQ(m.presetCode, 0);
  EXPECT_EQ(material_presets().size(), 30u);
  // Codes are the table position plus one, 1 to 30, which leaves 0 to mean no preset. Inserting a
  // preset in the middle would change the code of every later one.
  for (size_t i = 0; i < material_presets().size(); ++i) EXPECT_EQ(material_presets()[i].code, i + 1);
}

TEST(MeshItemMaterial, PresetsAndLookupOrder) {
  struct Case {
    const char* preset;
    uint8_t code;
  } names[] = {{"Gold", 0}, {"gold ", 0}, {"custom", 0}, {"gold", 7}, {"emissive_neon", 29}};
  // Names must match exactly: a capital letter or a trailing space gives code 0, the same as no
  // preset.
  for (const Case& c : names) {
    EXPECT_EQ(read_mesh_item_material({}, item("primitiveMesh", {{"materialPreset", c.preset}})).presetCode, c.code) << c.preset;
  }
  // Copper's colour applies to primitives only; its other values to every kind.
  const MeshItemMaterial prim = read_mesh_item_material({}, item("primitiveMesh", {{"materialPreset", "copper"}}));
  // 0xd7 is 215, so red is about 0.843.
  EXPECT_NEAR(prim.baseColor[0], 0xd7 / 255.0f, 1e-6);
  const MeshItemMaterial imported = read_mesh_item_material({}, item("importedMesh", {{"materialPreset", "copper"}}));
  EXPECT_EQ(imported.baseColor, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(imported.metallic, 1.0f);
  EXPECT_EQ(imported.roughness, 0.24f);

  // The material node wins where its value has the right type.
  const std::vector<Scene3DNode> nodes = {material("m", {{"roughness", "abc"}, {"metallic", 0.7}}),
                                          material("m", {{"metallic", 0.1}})};
  // Roughness is a text in the node "m", so the item's 0.3 is used. Metallic is a number there, so
  // 0.7 beats the item's 0.2, and the second node with the same id, holding 0.1, is not consulted.
  const Scene3DNode it = item("svgMesh", {{"materialId", "m"}, {"roughness", 0.3}, {"metallic", 0.2}});
  const MeshItemMaterial m = read_mesh_item_material(nodes, it);
  EXPECT_EQ(m.roughness, 0.3f);
  EXPECT_EQ(m.metallic, 0.7f);
  // A disabled material node is skipped.
  const std::vector<Scene3DNode> disabled = {material("m", {{"metallic", 0.9}}, false)};
  EXPECT_EQ(read_mesh_item_material(disabled, it).metallic, 0.2f);

  const MeshItemMaterial neon = read_mesh_item_material({}, item("primitiveMesh", {{"materialPreset", "emissive_neon"}, {"emissiveStrength", 30}}));
  // The item's 30 comes back as the upper limit of 20, while the colour, which the item does not
  // give, is the preset's.
  EXPECT_EQ(neon.emissiveStrength, 20.0f);
  EXPECT_EQ(neon.emissiveColor, (std::array<float, 3>{0.15f, 0.9f, 1.0f}));
}

TEST(MeshItemMaterial, ClampsColoursAndMaps) {
  struct Case {
    qj::Value params;
    // A pointer to member lets one loop check a different field in each row.
    float MeshItemMaterial::*field;
    float want;
  } cases[] = {
      {{{"ior", 0.5}}, &MeshItemMaterial::ior, 1.0f},
      {{{"ior", 4}}, &MeshItemMaterial::ior, 2.5f},
      {{{"textureScale", 0}}, &MeshItemMaterial::textureScale, 0.01f},
      {{{"attenuationDistance", 0}}, &MeshItemMaterial::attenuationDistance, 0.001f},
      {{{"textureRotation", 720}}, &MeshItemMaterial::textureRotation, 720.0f},
  };
  // Values outside a range move to its nearest end, so a scale of 0 becomes 0.01. Rotation is
  // neither limited nor wrapped: 720 stays 720.
  for (const Case& c : cases) {
    EXPECT_EQ(read_mesh_item_material({}, item("primitiveMesh", c.params)).*c.field, c.want) << c.params.dump();
  }
  // Opacity has no field of its own here: it ends up in the alpha of the base colour, held to
  // 0..1.
  EXPECT_EQ(read_mesh_item_material({}, item("primitiveMesh", {{"opacity", 2}})).baseColor[3], 1.0f);
  EXPECT_EQ(read_mesh_item_material({}, item("primitiveMesh", {{"opacity", -1}})).baseColor[3], 0.0f);
  const auto half = read_mesh_item_material({}, item("primitiveMesh", {{"baseColor", " #ff000080 "}, {"opacity", 0.5}}));
  // The alpha in the text and the opacity multiply: 0x80 / 255 is 0.502, times 0.5 is 0.251. The
  // spaces around the colour are ignored.
  EXPECT_NEAR(half.baseColor[3], 0.251f, 0.001f);
  // A text that is not a colour of an accepted form gives white, not an error; the three-digit
  // short form is one of these.
  EXPECT_EQ(parse_material_hex_color("#abc"), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(parse_material_hex_color("zz0000")[0], 1.0f);

  const std::vector<Scene3DNode> nodes = {material("m", {{"normalMapAssetId", ""}, {"ormMapAssetId", 5}})};
  const Scene3DNode it = item("primitiveMesh", {{"materialId", "m"}, {"normalMapAssetId", "n1"},
                                                 {"ormMapAssetId", "o1"}, {"baseColorMapAssetId", ""}});
  const MeshItemMaterialMaps maps = read_mesh_item_material_maps(nodes, it);
  EXPECT_FALSE(maps.normalMapAssetId.has_value());  // an empty text in the material node ends the search
  // The node's 5 is not a text, so unlike the empty text above it does not stop the search.
  EXPECT_EQ(maps.ormMapAssetId, "o1");
  EXPECT_FALSE(maps.baseColorMapAssetId.has_value());
}

TEST(MeshItemMaterial, FieldLookupsWalkTheMaterialThenTheFallback) {
  const qj::Value material = qj::Value::parse(
      R"({"roughness":0.25,"optical":{"ior":1.7,"name":"glass"},"transport":"flat","label":"",)"
      R"("tint":"#ff0000","count":7,"word":3,"big":1e300,"neg":-2})");
  const Scene3DNode fallback = item("primitiveMesh", qj::Value::parse(
      R"({"roughness":0.9,"optical":{"ior":1.3},"transport":{"depth":4,"mode":"x"},)"
      R"("label":"kept","word":"three","metallic":"0.5","tint":"#00ff00","only":"here"})"));
  struct Case {
    const char* key;
    std::optional<float> number;
    // Kept apart from the owned text because only this lookup tells an empty text, "", from a
    // missing one.
    std::optional<std::string_view> str;
    std::optional<std::string> text;
  } cases[] = {
      {"roughness", 0.25f, {}, {}},                 // the material object wins
      {"optical.ior", 1.7f, {}, {}},                // a dotted path one level down
      {"optical.name", {}, "glass", "glass"},
      {"transport.depth", 4.0f, {}, {}},            // a text where an object is wanted: the fallback's
      {"transport.mode", {}, "x", "x"},
      {"label", {}, "", {}},                        // empty: found in place, no owned copy, no fallback
      {"word", 3.0f, "three", "three"},             // each kind found where it is
      {"metallic", {}, "0.5", "0.5"},               // a text is no number
      {"tint", {}, "#ff0000", "#ff0000"},
      {"count", 7.0f, {}, {}},
      {"neg", -2.0f, {}, {}},
      {"big", std::numeric_limits<float>::infinity(), {}, {}},  // narrowed to 32 bits
      {"only", {}, "here", "here"},
      {"optical.ior.x", {}, {}, {}},
      {"missing", {}, {}, {}},
      {"", {}, {}, {}},
  };
  // Every key goes through all three lookups, so each row also proves that a value of the wrong
  // kind is not returned.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(material_field_number(&material, fallback, c.key), c.number);
    EXPECT_EQ(material_field_str(&material, fallback, c.key), c.str);
    EXPECT_EQ(material_field_text(&material, fallback, c.key), c.text);
  }
  // Without a material object only the fallback is read; an empty text there is none too.
  EXPECT_EQ(material_field_number(nullptr, fallback, "roughness"), 0.9f);
  // With the material object this key gave no text, since its empty label hid the fallback's.
  EXPECT_EQ(material_field_text(nullptr, fallback, "label"), "kept");
  const Scene3DNode empty_label = item("primitiveMesh", {{"label", ""}});
  EXPECT_EQ(material_field_text(nullptr, empty_label, "label"), std::nullopt);
  EXPECT_EQ(material_field_str(nullptr, empty_label, "label"), "");
  // The reader goes through them: a number given as a text is absent.
  EXPECT_EQ(read_mesh_item_material({}, item("primitiveMesh", {{"roughness", "0.3"}})).roughness, 0.62f);
}

}  // namespace
}  // namespace quorvane::effects::scene3d
