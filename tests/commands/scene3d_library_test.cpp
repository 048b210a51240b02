/*
 * Checks the scenes built to preview 3D library items. Items are addressed by a kind and an id,
 * and building answers either a scene or an error text. The tests read a scene by position: child
 * 0 is the camera, child 1 the light and child 2 the object on show. Logo previews also need an
 * asset store, because their object refers to its SVG by asset id.
 */
#include "commands/scene3d_library/scene3d_library.h"

#include <gtest/gtest.h>

#include "assets/asset_store.h"

namespace quorvane::commands::scene3d_library {
namespace {

TEST(Scene3DLibrary, ScenesByKind) {
  auto cube = build_scene_library("shape", "cube");
  ASSERT_TRUE(cube.has_value()) << cube.error();
  EXPECT_EQ(cube->id, "library-preview-shape-cube");
  ASSERT_EQ(cube->children.size(), 3u);
  EXPECT_EQ(cube->children[0].id, "camera");
  EXPECT_EQ(cube->children[1].nodeType, "directionalLight");
  EXPECT_EQ(cube->children[2].nodeType, "primitiveMesh");
  EXPECT_EQ(cube->children[0].parameters["yaw"], -28);
  EXPECT_EQ(cube->children[0].parameters["distance"], 2.7);
  EXPECT_EQ(cube->environment.background, "transparent");
  EXPECT_EQ(cube->environment.environmentPreset, "product_softbox");
  EXPECT_EQ(cube->render.msaaSamples, 4u);

  // A material preview keeps the three-child layout but shrinks the object to 0.82 and sets the
  // camera at 2.45, nearer than the 2.7 of a shape.
  auto gold = build_scene_library("material", "gold");
  EXPECT_EQ(gold->children[2].parameters["materialPreset"], "gold");
  EXPECT_EQ(gold->children[2].parameters["scale"], 0.82);
  EXPECT_EQ(gold->children[0].parameters["distance"], 2.45);
  EXPECT_EQ(build_scene_library("environment", "neon_city")->environment.environmentPreset, "neon_city");
  auto font = build_scene_library("font", "Press Start 2P");
  EXPECT_EQ(font->children[2].nodeType, "textMesh");
  EXPECT_EQ(font->children[2].parameters["fontFamily"], "Press Start 2P");
  EXPECT_EQ(font->children[0].parameters["distance"], 2.75);
  // Ties the two functions together: an id that is listed but cannot be built fails here.
  for (std::string_view kind : {"shape", "material", "environment", "font"}) {
    for (std::string_view id : library_item_ids(kind)) EXPECT_TRUE(build_scene_library(kind, id).has_value());
  }
  EXPECT_EQ(library_item_ids("shape").size(), 40u);
  EXPECT_EQ(library_item_ids("material").size(), 30u);
}

TEST(Scene3DLibrary, UnknownItemsAndLogos) {
  // Kind and id match by exact case, and the error repeats both as they were given.
  for (auto [kind, id] : {std::pair{"shape", "Cube"}, {"Shape", "cube"}, {"font", "anton"}}) {
    auto r = build_scene_library(kind, id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("unknown Scene3D library item ") + kind + ":" + id);
  }
  EXPECT_EQ(wordmark_svg().size(), 43799u);
  EXPECT_EQ(square_mark_svg().size(), 3722u);
  const quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto logo = build_library_preview_scene("logo", "kx", store);
  ASSERT_TRUE(logo.has_value()) << logo.error();
  // The logo scene keeps the id of the cube preview; only its object becomes an svgMesh.
  EXPECT_EQ(logo->id, "library-preview-shape-cube");
  const renderer::Scene3DNode& object = logo->children[2];
  EXPECT_EQ(object.nodeType, "svgMesh");
  EXPECT_EQ(object.parameters["depth"], 0.18);
  EXPECT_EQ(object.parameters["primitive"], "cube");
  const std::string asset = object.parameters["assetId"].get<std::string>();
  auto stored = quorvane::assets::asset_store_get(store, asset);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->mime, "image/svg+xml");
  // A second build with the same store must answer the asset id of the first.
  auto again = build_library_preview_scene("logo", "kx", store);
  EXPECT_EQ(again->children[2].parameters["assetId"], asset);
  EXPECT_TRUE(build_library_preview_scene("logo", "quorvane", store).has_value());
}

}  // namespace
}  // namespace quorvane::commands::scene3d_library
