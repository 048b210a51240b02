/*
 * Drives the reader that turns the first primitive of a glTF document into one mesh, together with
 * its attribute and index readers. Each test builds a GltfFixture document with one triangle mesh,
 * edits the JSON, and passes the JSON and byte buffer to the reader. The first test rereads one
 * document after adding indices; the second matches broken documents and accessors to their
 * messages.
 */
#include "effects/scene3d/mesh/gltf_first_primitive.h"

#include <gtest/gtest.h>

#include "gltf_fixture.h"

namespace quorvane::effects::scene3d {
namespace {

using testing::GltfFixture;

TEST(GltfFirstPrimitive, AttributesIndicesAndMaterial) {
  GltfFixture f;
  f.triangle_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0, 3, 3, 0, 4, 4, 0});  // 7 positions
  qj::Value& prim = f.json["meshes"][0]["primitives"][0];
  // The first pair (0, 65535) normalises to (0, 1), which uvs[0] keeps without flipping v.
  const uint64_t uv_view = f.view(std::vector<uint16_t>{0, 65535, 65535, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  prim["attributes"]["TEXCOORD_0"] = f.accessor({{"bufferView", uv_view}, {"componentType", 5123}, {"type", "VEC2"},
                                                 {"count", 7}, {"normalized", true}});
  const uint64_t color_view = f.view(std::vector<uint8_t>(28, 51));
  prim["attributes"]["COLOR_0"] = f.accessor({{"bufferView", color_view}, {"componentType", 5121}, {"type", "VEC4"},
                                              {"count", 7}, {"normalized", true}});
  prim["attributes"]["NORMAL"] = f.floats({0, 0, 2, 0, 0, 2}, "VEC3", 2);  // too few: dropped
  prim["material"] = 7;
  auto mesh = read_gltf_first_primitive(f.json, f.bin);
  ASSERT_TRUE(mesh.has_value()) << mesh.error();
  // Positions are taken three at a time, so the seventh is left over.
  EXPECT_EQ(mesh->triangles.size(), 2u);  // 7 positions, no indices
  EXPECT_TRUE(mesh->normals.empty());
  EXPECT_EQ(mesh->uvs[0], (Vec2{0, 1}));
  EXPECT_FLOAT_EQ(mesh->colors[3][2], 0.2f);
  EXPECT_EQ(mesh->material_ranges, (std::vector<MaterialRange>{{0, 2, 7}}));

  // Indices every other 2-byte value with byteStride 4.
  const uint64_t idx_view = f.view(std::vector<uint16_t>{0, 9, 1, 9, 2, 9}, 4);
  prim["indices"] = f.accessor({{"bufferView", idx_view}, {"componentType", 5123}, {"type", "SCALAR"}, {"count", 3}});
  // A negative material index falls back to slot 0.
  prim["material"] = -1;
  auto indexed = read_gltf_first_primitive(f.json, f.bin);
  ASSERT_TRUE(indexed.has_value()) << indexed.error();
  EXPECT_EQ(indexed->triangles, (std::vector<Triangle>{{0, 1, 2}}));
  EXPECT_EQ(indexed->material_ranges[0].material_slot, 0u);
}

TEST(GltfFirstPrimitive, Errors) {
  // The range cases start from 36 bytes of positions: byteOffset 100 begins past the end and is
  // reported as outside the buffer, while count 4 needs 48 bytes and is reported as truncated.
  struct Case {
    void (*edit)(GltfFixture&);
    const char* error;
  } cases[] = {
      {[](GltfFixture& f) { f.json.erase("meshes"); }, "GLTF has no mesh primitive"},
      {[](GltfFixture& f) { f.json["meshes"][0]["primitives"][0]["attributes"].erase("POSITION"); },
       "GLTF primitive has no POSITION accessor"},
      {[](GltfFixture& f) {
         // Three VEC3 elements of uint16 take 18 bytes and fit the view, so only the component
         // type is refused; being normalized does not help for positions.
         f.json["accessors"][0]["componentType"] = 5123;
         f.json["accessors"][0]["normalized"] = true;
       },
       "GLTF POSITION must be VEC3 float"},
      {[](GltfFixture& f) { f.json["accessors"][0]["byteOffset"] = 100; }, "GLTF accessor range is outside buffer"},
      {[](GltfFixture& f) { f.json["accessors"][0].erase("bufferView"); }, "GLTF sparse accessors are not supported"},
      {[](GltfFixture& f) { f.json["accessors"][0]["count"] = 4; }, "GLTF POSITION accessor is truncated"},
  };
  for (const Case& c : cases) {
    GltfFixture f;
    f.triangle_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0});
    c.edit(f);
    auto mesh = read_gltf_first_primitive(f.json, f.bin);
    ASSERT_FALSE(mesh.has_value()) << c.error;
    EXPECT_EQ(mesh.error(), c.error);
  }
  GltfFixture f;
  f.triangle_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0});
  // One accessor serves two checks: its unnormalised bytes are refused as texture coordinates, and
  // its VEC2 type as colours.
  const uint64_t ints = f.accessor({{"bufferView", 0}, {"componentType", 5121}, {"type", "VEC2"}, {"count", 1}});
  EXPECT_EQ(read_gltf_texcoords(f.json, f.bin, ints, "TEXCOORD_0").error(),
            "GLTF TEXCOORD_0 integer components must be normalized");
  EXPECT_EQ(read_gltf_colors(f.json, f.bin, ints).error(), "GLTF COLOR_0 must be VEC3 or VEC4");
  // A stride of 1 is below the 2 bytes of a uint16 index.
  const uint64_t odd = f.accessor({{"bufferView", f.view(std::vector<uint16_t>{0, 1}, 1)}, {"componentType", 5123},
                                   {"type", "SCALAR"}, {"count", 1}});
  EXPECT_EQ(read_gltf_indices(f.json, f.bin, odd).error(), "GLTF index accessor stride is too small");
}

}  // namespace
}  // namespace quorvane::effects::scene3d
