/*
 * Checks how scene objects and their nodes become mesh items, each with a mesh, a key, a material,
 * a transform and a field binding. Meshes are normalised to a common size and shared through a
 * cache, so several tests compare mesh pointers or keys to see what counts as the same geometry.
 * Imported models read their bytes from an asset store, which must be filled before resolving. The
 * remaining tests call the key, transform and binding readers directly.
 */
#include "effects/scene3d/mesh/mesh_items.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/scene3d/mesh/gltf_document.h"
#include "gltf_fixture.h"

namespace quorvane::effects::scene3d {
namespace {

namespace assets = quorvane::assets;
using records::Scene3DNode;

Scene3DNode node(const char* id, const char* type, qj::Value params) {
  return Scene3DNode{id, "object", type, "", true, 0, std::move(params)};
}

MeshItemScene scene_of(std::initializer_list<std::pair<const char*, const char*>> objects) {
  MeshItemScene s;
  for (auto [id, type] : objects) s.objects.push_back({id, type, true, false});
  return s;
}

void add_asset(const assets::AssetStore& store, const char* id, std::vector<uint8_t> bytes, const char* name,
               const char* mime) {
  // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
  // without the asset.
  ASSERT_TRUE(assets::insert_asset(store, id, std::move(bytes), name, mime, 0, 0, true, std::nullopt).has_value());
}

// Two triangles in two primitives, materials 0 and 2, spanning 0..4 on x.
std::vector<uint8_t> two_part_glb() {
  testing::GltfFixture f;
  f.triangle_mesh({0, 0, 0, 4, 0, 0, 0, 1, 0});
  // The call returns the accessor index that the second primitive uses for its positions. This
  // triangle lies at z = 1 and within the first one's x range, so it does not widen the model.
  const uint64_t second = f.floats({0, 0, 1, 1, 0, 1, 0, 1, 1}, "VEC3", 3);
  f.json["meshes"][0]["primitives"][0]["material"] = 0;
  // Material 2 on the second part skips 1 on purpose of the check: a slot number mistaken for a
  // part number would not match here.
  f.json["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", second}}}, {"material", 2}});
  // None of the materials sets a base colour, so glTF's default, white, applies to a part that
  // keeps its own.
  f.json["materials"] = {{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}}};
  return f.glb();
}


TEST(MeshItems, PrimitivesShareGeometryAcrossMaterialAndPlacement) {
  // "a" and "b" differ only in colour and placement, which must not affect the geometry key; "c"
  // differs in its segment count, which must.
  const std::vector<Scene3DNode> nodes = {
      node("a", "primitiveMesh", {{"primitive", "plane"}, {"baseColor", "#ff0000"}, {"translateX", 1}}),
      node("b", "primitiveMesh", {{"primitive", "plane"}, {"baseColor", "#00ff00"}, {"translateX", -2}, {"scale", 2}}),
      node("c", "primitiveMesh", {{"primitive", "plane"}, {"segments", 12}}),
  };
  // Four objects give three items, as the image plane is not a mesh. No asset store is needed
  // because no item here names an asset.
  auto items = resolve_scene3d_mesh_items(nodes, scene_of({{"a", "primitiveMesh"}, {"b", "primitiveMesh"},
                                                           {"c", "primitiveMesh"}, {"x", "imagePlane"}}),
                                          640, 480, nullptr);
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->size(), 3u);
  const ResolvedMeshItem& a = (*items)[0];
  const ResolvedMeshItem& b = (*items)[1];
  EXPECT_EQ(a.mesh_key, b.mesh_key);
  // Equal pointers show that one mesh object is shared, not that two equal ones were built.
  EXPECT_EQ(a.mesh.get(), b.mesh.get());
  EXPECT_NE(a.mesh_key, (*items)[2].mesh_key);
  EXPECT_EQ(a.material.baseColor[0], 1.0f);
  EXPECT_EQ(b.material.baseColor[1], 1.0f);
  EXPECT_EQ(a.transform.translate_x, 1.0f);
  EXPECT_EQ(b.transform.scale_x, 2.0f);
  EXPECT_FALSE(a.receive_shadow);
  // The plane (1.4 x 1.0 x 0.04) is normalised to 1.25 across, centred.
  const MeshBounds& box = *a.mesh->bounds;
  EXPECT_NEAR(box.max[0] - box.min[0], 1.25f, 1e-5);
  // Both sides shrink by the same factor, 1.25 / 1.4, so the height of 1.0 becomes about 0.893.
  EXPECT_NEAR(box.max[1] - box.min[1], 1.25f / 1.4f, 1e-5);
  EXPECT_NEAR(box.min[0] + box.max[0], 0.0f, 1e-6);
  EXPECT_EQ(a.field_binding, MeshItemFieldBinding{});
}

TEST(MeshItems, ImportedModelsFormatsAndMaterialModes) {
  const assets::AssetStore store = assets::new_asset_store();
  // The mime type is generic and the extension is in capitals, yet the model must still be
  // recognised.
  add_asset(store, "model", two_part_glb(), "ROBOT.GLB", "application/octet-stream");
  // This asset does no harm while no node names it; the end of the test points the model's node at
  // it.
  add_asset(store, "stl", {1, 2, 3}, "part.stl", "application/octet-stream");
  std::vector<Scene3DNode> nodes = {
      node("m", "importedMesh", {{"assetId", "model"}, {"materialMode", "override_slot"}, {"materialSlot", 2},
                                 {"baseColor", "#000000"}}),
      node("missing", "importedMesh", {{"assetId", "nothing"}}),
      node("p", "primitiveMesh", {{"primitive", "cube"}}),
  };
  const MeshItemScene scene = scene_of({{"m", "importedMesh"}, {"missing", "importedMesh"}, {"p", "primitiveMesh"}});
  auto items = resolve_scene3d_mesh_items(nodes, scene, 64, 64, &store);
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->size(), 3u);  // two parts of the model, no record for the missing asset, the cube
  EXPECT_NEAR((*items)[0].material.baseColor[0], 1.0f, 1e-6);  // slot 0 keeps its own material
  EXPECT_EQ((*items)[1].material.baseColor[0], 0.0f);  // slot 2 takes the item's
  EXPECT_NE((*items)[0].mesh_key, (*items)[1].mesh_key);
  // The whole model is 1.25 across and centred (0..4 on x becomes -0.625..0.625).
  EXPECT_NEAR((*items)[0].mesh->bounds->min[0], -0.625f, 1e-5);
  // A static model comes back from the cache; an animated one is posed again.
  auto again = resolve_scene3d_mesh_items(nodes, scene, 64, 64, &store);
  EXPECT_EQ((*again)[0].mesh.get(), (*items)[0].mesh.get());
  // Setting this parameter is enough to get a new mesh each time, even when two calls have
  // identical input.
  nodes[0].parameters["animationTime"] = 0.5;
  auto animated1 = resolve_scene3d_mesh_items(nodes, scene, 64, 64, &store);
  auto animated2 = resolve_scene3d_mesh_items(nodes, scene, 64, 64, &store);
  // Both results are still held here, so different addresses really mean different meshes and not
  // reused memory.
  EXPECT_NE((*animated1)[0].mesh.get(), (*animated2)[0].mesh.get());
  // Without "materialMode" every part takes the item's material.
  nodes[0].parameters.erase("materialMode");
  auto all = resolve_scene3d_mesh_items(nodes, scene, 64, 64, &store);
  // Slot 0, white under "override_slot", is now black like the item.
  EXPECT_EQ((*all)[0].material.baseColor[0], 0.0f);

  nodes[0].parameters["assetId"] = "stl";
  auto stl = resolve_scene3d_mesh_items(nodes, scene, 64, 64, &store);
  // An unsupported format fails the whole call, cube included, whereas the missing asset above
  // only left out its own item.
  ASSERT_FALSE(stl.has_value());
  EXPECT_EQ(stl.error(), "unsupported model format");
}

// A model whose last vertex lies at an infinite or NaN position: the other vertices are
// normalised as if it were absent, and the finished box leaves it out too.
TEST(MeshItems, NonFiniteVerticesAreLeftOutOfTheNormalisation) {
  struct NonFiniteVertexCase {
    const char* name;
    const char* mime;
    std::vector<uint8_t> bytes;
  };
  auto glb_with_last_vertex = [](float x, float y) {
    testing::GltfFixture f;
    // Six vertices in two triangles; only the last takes the given x and y, and the first three
    // alone span the finite box.
    f.triangle_mesh({0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 0, x, y, 0});
    return f.glb();
  };
  auto obj_with_last_vertex = [](const char* v) {
    // Four vertices and two faces that share the first two, so the bad vertex is used by a face
    // and cannot be dropped as unreferenced.
    const std::string text =
        std::string("v 0 0 0\nv 4 0 0\nv 0 1 0\nv ") + v + "\nf 1 2 3\nf 1 2 4\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  const std::vector<NonFiniteVertexCase> cases = {
      {"inf.glb", "model/gltf-binary", glb_with_last_vertex(INFINITY, 0)},
      {"minus_inf.glb", "model/gltf-binary", glb_with_last_vertex(0, -INFINITY)},
      {"nan.glb", "model/gltf-binary", glb_with_last_vertex(NAN, 0)},
      {"inf.obj", "model/obj", obj_with_last_vertex("inf 0 0")},
      {"minus_inf.obj", "model/obj", obj_with_last_vertex("0 -inf 0")},
      {"nan.obj", "model/obj", obj_with_last_vertex("nan 0 0")},
  };
  for (const NonFiniteVertexCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, since all of them use the id "model".
    const assets::AssetStore store = assets::new_asset_store();
    add_asset(store, "model", c.bytes, c.name, c.mime);
    const std::vector<Scene3DNode> nodes = {node("m", "importedMesh", {{"assetId", "model"}})};
    auto items =
        resolve_scene3d_mesh_items(nodes, scene_of({{"m", "importedMesh"}}), 64, 64, &store);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), 1u);
    const SceneMesh& mesh = *(*items)[0].mesh;
    // 0..4 by 0..1 becomes -0.625..0.625 by -0.15625..0.15625.
    ASSERT_GE(mesh.positions.size(), 3u);
    // The factor is 1.25 / 4 = 0.3125 and the centre (2, 0.5), so x = 4 gives 2 * 0.3125 = 0.625.
    // These values are exact in binary, which allows comparison without a tolerance.
    EXPECT_EQ(mesh.positions[0], (Vec3{-0.625f, -0.15625f, 0.0f}));
    EXPECT_EQ(mesh.positions[1], (Vec3{0.625f, -0.15625f, 0.0f}));
    EXPECT_EQ(mesh.positions[2], (Vec3{-0.625f, 0.15625f, 0.0f}));
    ASSERT_TRUE(mesh.bounds.has_value());
    EXPECT_EQ(*mesh.bounds, (MeshBounds{{-0.625f, -0.15625f, 0.0f}, {0.625f, 0.15625f, 0.0f}}));
  }
}

TEST(MeshItems, KeysFollowCanvasAndAssetContent) {
  const assets::AssetStore store = assets::new_asset_store();
  const Scene3DNode text = node("t", "textMesh", {{"text", "Hi"}});
  // The canvas size is part of a text item's key, so the same text on a wider canvas is a
  // different mesh.
  EXPECT_NE(mesh_item_cache_key(text, 640, 480, &store), mesh_item_cache_key(text, 800, 480, &store));
  const Scene3DNode svg = node("s", "svgMesh", {{"assetId", "art"}});
  add_asset(store, "art", {'<', 's', 'v', 'g', '/', '>'}, "a.svg", "image/svg+xml");
  // Taken before the asset is replaced under the same id and name; one added space in its bytes
  // must change the key.
  const uint64_t before = mesh_item_cache_key(svg, 1, 1, &store);
  add_asset(store, "art", {'<', 's', 'v', 'g', ' ', '/', '>'}, "a.svg", "image/svg+xml");
  EXPECT_NE(before, mesh_item_cache_key(svg, 1, 1, &store));
  // An SVG item's key ignores the canvas, unlike a text item's.
  EXPECT_EQ(mesh_item_cache_key(svg, 1, 1, &store), mesh_item_cache_key(svg, 9, 9, &store));

  // Excluded keys at any depth leave the stream alone; member order never matters.
  auto key = [](qj::Value params) {
    // Each key starts from a fresh hasher, so equal results mean equal parameter streams.
    base::SipHasher h;
    hash_mesh_params(params, h);
    return h.finish();
  };
  EXPECT_EQ(key({{"a", 1}}), key({{"a", 1}, {"opacity", 1}}));
  EXPECT_EQ(key({{"m", {{"metallic", 1}, {"x", 2}}}}), key({{"m", {{"x", 2}}}}));
  EXPECT_NE(key({{"a", {1}}}), key({{"a", {1, 2}}}));
  EXPECT_NE(key({{"segments", 8}}), key({{"segments", 9}}));
}

TEST(MeshItems, TransformAndFieldBinding) {
  const Scene3DNode n = node("n", "primitiveMesh", {{"scale", 2}, {"scaleX", "0.5"}, {"rotationY", 180}, {"scaleZ", 0}});
  const MeshItemTransform t = read_mesh_item_transform(n);
  // The overall scale multiplies the one for each axis: 2 * 0.5 = 1. The text "0.5" counts as a
  // number here, unlike in the material fields.
  EXPECT_EQ(t.scale_x, 1.0f);
  EXPECT_EQ(t.scale_y, 2.0f);
  // The product 2 * 0 is raised to a small positive minimum, so no axis collapses to zero.
  EXPECT_EQ(t.scale_z, 0.0001f);
  EXPECT_NEAR(t.rotation_y, 3.14159265f, 1e-6);

  MeshItemScene s;
  s.fields = {{"f2", 2, 1, false}, {"f1", 1, 3, true}};
  // This operator is looked at before the "normal" one below. It names f2, whose last flag is
  // false, so the binding stays empty although f1 could have supplied one.
  s.displacement_operators = {{"n", "f2", "displacement", 0.5f, 1.0f, true}};
  s.other_operators = {{"n", "f1", "normal", 0.7f, 0.3f, true}};
  EXPECT_EQ(read_mesh_item_field_binding(s, "n"), MeshItemFieldBinding{});  // the first match ends the search
  s.displacement_operators[0].enabled = false;
  // With the first operator disabled the search reaches the second: 0.7 and 0.3 are its own
  // values, and the 3 comes from f1.
  EXPECT_EQ(read_mesh_item_field_binding(s, "n"), (MeshItemFieldBinding{2, 0.7f, 0.3f, 3, 1, 1}));
}

TEST(MeshItems, TextItemsAreScaledByFontSize) {
  const std::vector<Scene3DNode> nodes = {node("t", "textMesh", {{"text", "Hi"}, {"fontSizePx", 128}})};
  auto items = resolve_scene3d_mesh_items(nodes, scene_of({{"t", "textMesh"}}), 640, 480, nullptr);
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  const MeshBounds& b = *(*items)[0].mesh->bounds;
  // The larger side is measured because normalisation fits that one, whichever way the glyphs
  // extend. At this font size it is twice the 1.25 of the plane and the imported models.
  const float larger = std::max(b.max[0] - b.min[0], b.max[1] - b.min[1]);
  EXPECT_NEAR(larger, 2.5f, 0.01f);  // a 128-pixel text is 2.5 units across
}

}  // namespace
}  // namespace quorvane::effects::scene3d
