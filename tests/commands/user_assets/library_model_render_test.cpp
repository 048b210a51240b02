/*
 * Follows one glTF quad through the commands: a folder model is added to a user library, prepared
 * into a project's asset store, and drawn by a 3D scene layer. The project is then saved, loaded
 * into a second fixture and drawn again, and the two frames must match byte for byte. Each stage
 * uses the output of the one before it: the library record gives the id to prepare, and the
 * prepared meta gives the asset ids the scene node refers to.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "assets/asset_fixtures.h"
#include "commands/assets/asset_commands.h"
#include "commands/project/load_project.h"
#include "commands/project/project_fixtures.h"
#include "commands/project/save_project.h"
#include "commands/scene3d_library/scene3d_library.h"
#include "commands/user_assets/user_assets.h"
#include "effects/scene3d/scene3d_render.h"
#include "json/record.h"
#include "state/project_manager.h"
#include "commands/software_vulkan.h"
#include "support/temp_dir.h"

namespace quorvane::commands::user_assets {
namespace {

namespace fs = std::filesystem;
namespace qj = quorvane::json;

// Creates the parent folders first, since opening an output stream does not. The stream is a
// temporary, so the file is flushed and closed by the end of the statement and can be read at
// once.
void write_bytes(const fs::path& path, const void* data, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A unit quad facing +z (two triangles) in a .bin sidecar, with a base-colour and a normal
// texture beside it.
fs::path write_quad_model(const fs::path& folder) {
  // Six vertices of three 4-byte floats make 72 bytes, which must agree with count 6 and both
  // byteLength values in the glTF text below.
  const float quad[18] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0,
                          -0.5f, -0.5f, 0, 0.5f, 0.5f,  0, -0.5f, 0.5f, 0};
  write_bytes(folder / "quad.bin", quad, sizeof(quad));
  const auto base = quorvane::assets::testing::png_bytes(8, 8, 200);
  const auto normal = quorvane::assets::testing::png_bytes(8, 8, 255);
  write_bytes(folder / "textures" / "base.png", base.data(), base.size());
  write_bytes(folder / "textures" / "normal.png", normal.data(), normal.size());
  // The material reaches its pictures by index: texture 0 to image 0 for the base colour, texture
  // 1 to image 1 for the normal map.
  const std::string gltf =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":6,"type":"VEC3",)"
      R"("min":[-0.5,-0.5,0],"max":[0.5,0.5,0]}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":72}],"buffers":[{"uri":"quad.bin","byteLength":72}],)"
      R"("images":[{"uri":"textures/base.png"},{"uri":"textures/normal.png"}],)"
      R"("textures":[{"source":0},{"source":1}],)"
      R"("materials":[{"name":"Quad","doubleSided":true,"pbrMetallicRoughness":{"baseColorTexture":{"index":0}},)"
      R"("normalTexture":{"index":1}}]})";
  write_bytes(folder / "quad.gltf", gltf.data(), gltf.size());
  return folder / "quad.gltf";
}

// A library model, prepared into a project's store, drawn by a 3D scene layer.
TEST(LibraryModelRender, APreparedModelRendersItsSilhouette) {
  quorvane::testing::use_software_vulkan();
  quorvane::testing::TempDir dir;
  LibraryServices services;
  const std::string data = (dir / "data").string();
  services.env = [data](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return data;
    return std::nullopt;
  };
  auto added = add_user_asset(services, write_quad_model(dir / "model").string());
  ASSERT_TRUE(added) << added.error();
  const qj::Value record = qj::parse(*added).value();
  // Four files on disk give three recorded assets: the model and its two textures. The .bin
  // sidecar gets no record of its own.
  ASSERT_EQ(record["assets"].size(), 3u);
  fs::remove_all(dir / "model");  // the library holds its own copy
  auto listed = list_user_assets(services);
  ASSERT_TRUE(listed);
  EXPECT_EQ(qj::parse(*listed).value(), qj::Value::array({record}));

  project::testing::ProjectFixture project;
  // Preparation is handed this copy of the store, while saving reads project.states. The three
  // assets found after reloading show that both reach the same contents.
  const AssetStore store = project.states.assets;
  auto prepared = prepare_user_asset(services, store, record["id"].get<std::string>());
  ASSERT_TRUE(prepared) << prepared.error();
  const qj::Value meta = qj::parse(*prepared).value()["meta"];
  const std::string model_id = meta["assetId"];

  auto scene = scene3d_library::build_scene_library("shape", "cube");
  ASSERT_TRUE(scene) << scene.error();
  // Reuses the third child of the built scene as the model's node, so the rest of that scene stays
  // as built.
  auto& object = scene->children[2];
  object.nodeType = "importedMesh";
  object.parameters = {{"assetId", model_id}, {"relatedAssetIds", meta["relatedAssetIds"]}};
  constexpr uint32_t kSide = 96;
  // A fully transparent backdrop of 96 * 96 * 4 = 36864 bytes, so any alpha in the frame comes
  // from the scene and traces the model's outline.
  const std::vector<uint8_t> below(size_t{kSide} * kSide * 4, 0);
  // The store is the one input that varies between calls, so a difference between two frames can
  // only come from the assets or from the renderer itself.
  auto render = [&](const AssetStore& from) {
    return effects::render_scene3d(*scene, below, kSide, kSide, 0.0f, &from, std::nullopt);
  };
  auto frame = render(store);
  ASSERT_TRUE(frame) << frame.error();

  // The same render after the project is saved and loaded into another editor state.
  auto doc = project::new_project_document("scene", std::chrono::system_clock::now());
  doc.items = {renderer::StackItem{*scene}};
  const fs::path archive = dir / "scene.qvane";
  ASSERT_TRUE(project.images.set_blank_canvas(kSide, kSide, image::ColorSpace::Srgb, std::nullopt));
  auto saved = project::save_project(project.states, archive.string(), doc);
  ASSERT_TRUE(saved) << saved.error();
  project::testing::ProjectFixture reopened;
  auto loaded = project::load_project(reopened.states, archive.string());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(reopened.asset_count(), 3u);
  auto again = render(reopened.states.assets);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *frame);
  // Alpha is the fourth byte of each RGBA pixel. For the centre (48, 48) the index is (48 * 96 +
  // 48) * 4 + 3 = 18627.
  auto alpha = [&](uint32_t x, uint32_t y) { return (*frame)[(size_t{y} * kSide + x) * 4 + 3]; };
  EXPECT_GT(alpha(kSide / 2, kSide / 2), 0) << "the model should cover the centre";
  EXPECT_EQ(alpha(1, 1), 0) << "the corner should stay transparent";
}

}  // namespace
}  // namespace quorvane::commands::user_assets
