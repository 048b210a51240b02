/*
 * Checks the groundwork that scene meshes rest on: reading loosely typed parameters, completing a
 * partly filled mesh, and copying a shared mesh before an edit. The finalizing tests build a small
 * mesh by hand, leave out or spoil one attribute, run finalize_scene_mesh in place and compare the
 * result with values worked out by hand. Each test builds its own data, so they can run in any
 * order.
 */
#include "effects/scene3d/mesh/scene_mesh.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorvane::effects::scene3d {
namespace {

qj::Value params(const char* text) { return qj::Value::parse(text); }

TEST(MeshParamReaders, NumbersTextsAndPaths) {
  // The fallback 9 occurs nowhere in the data, so getting 9 back proves that the value was
  // rejected or not found.
  const qj::Value p = params(
      R"({"translateX":"0.5","bad":"abc","n":-3,"u":7,"f":2.25,"flag":true,
          "scale":{"x":"2"},"s":"","inf":"Infinity","a.b":4})");
  EXPECT_EQ(read_param_f32(p, "translateX", 9), 0.5f);
  EXPECT_EQ(read_param_f32(p, "bad", 9), 9.0f);
  EXPECT_EQ(read_param_f32(p, "n", 9), -3.0f);
  EXPECT_EQ(read_param_f32(p, "f", 9), 2.25f);
  EXPECT_EQ(read_param_f32(p, "flag", 9), 9.0f);
  EXPECT_EQ(read_param_f32(p, "scale.x", 9), 2.0f);
  EXPECT_EQ(read_param_f32(p, "scale.y", 9), 9.0f);
  EXPECT_EQ(read_param_f32(p, "a.b", 9), 9.0f);  // a dotted member name is never found
  EXPECT_TRUE(std::isinf(read_param_f32(p, "inf", 9)));
  EXPECT_EQ(read_param_string(p, "s", "d"), "");
  EXPECT_EQ(read_param_string(p, "u", "d"), "d");
  EXPECT_EQ(read_param_f32(qj::Value(), "x", 3), 3.0f);
}

TEST(MeshParamReaders, UnsignedRounding) {
  // A half goes up (2.5 gives 3, where rounding to even would give 2), and numbers out of range
  // clamp to 0 or 4294967295. Text that parses as NaN gives 0, while text that is no number gives
  // the fallback 11. 4294967040 is the largest float below 2^32, so it must pass through
  // unclamped.
  struct Case {
    const char* json;
    uint32_t want;
  } cases[] = {
      {R"({"v":"2.5"})", 3},       {R"({"v":-4})", 0},          {R"({"v":true})", 11},
      {R"({"v":1e20})", 4294967295u}, {R"({"v":"nan"})", 0},   {R"({"v":"x"})", 11},
      {R"({"v":{"w":1}})", 11},    {R"({"v":4294967040})", 4294967040u},
  };
  for (const Case& c : cases) EXPECT_EQ(read_param_u32(params(c.json), "v", 11), c.want) << c.json;
  EXPECT_EQ(read_param_u32(params(R"({"a":{}})"), "a.b.c", 11), 11u);
}

// Vertices zigzag between y = 0 and y = 1, so each new one closes a triangle with the two before
// it: n triangles need n + 2 vertices. Integer division places vertex 3 at (1, 1).
SceneMesh quad_strip(size_t triangles) {
  SceneMesh m;
  for (size_t i = 0; i < triangles + 2; ++i) {
    m.positions.push_back({float(i / 2), float(i % 2), 0});
    m.normals.push_back({0, 0, 1});
  }
  for (uint64_t i = 0; i < triangles; ++i) m.triangles.push_back({i, i + 1, i + 2});
  return m;
}

TEST(FinalizeSceneMesh, EmptyMeshKeepsTrianglesAndLayoutBox) {
  SceneMesh m;
  m.triangles = {{0, 1, 2}};
  m.normals = {{0, 0, 1}};
  m.material_ranges = {{0, 1, 2}};
  // Set beforehand so that the check below fails unless finalizing clears it.
  m.bounds = MeshBounds{};
  m.layout_bounds = MeshBounds{{0, 0, 0}, {1, 1, 0}};
  finalize_scene_mesh(m);
  EXPECT_EQ(m.triangles.size(), 1u);
  EXPECT_TRUE(m.layout_bounds.has_value());
  EXPECT_TRUE(m.normals.empty());
  EXPECT_TRUE(m.material_ranges.empty());
  EXPECT_FALSE(m.bounds.has_value());
}

TEST(FinalizeSceneMesh, PlanarCoordinatesFollowTheTwoLargestAxes) {
  SceneMesh m;
  // The extents are 2, 1 and 3, so z drives u, x drives v and y is dropped. The third vertex gets
  // u = 1.5 / 3 and v = 1 - 1 / 2.
  m.positions = {{0, 0, 0}, {2, 1, 3}, {1, 0.5f, 1.5f}};
  m.uvs = {{0, 0}, {0, 0}};  // one entry fewer than positions
  finalize_scene_mesh(m);
  ASSERT_EQ(m.uvs.size(), 3u);
  EXPECT_FLOAT_EQ(m.uvs[1][0], 1.0f);  // u follows z
  EXPECT_FLOAT_EQ(m.uvs[1][1], 0.0f);  // v = 1 - x / 2
  EXPECT_FLOAT_EQ(m.uvs[2][0], 0.5f);
  EXPECT_FLOAT_EQ(m.uvs[2][1], 0.5f);
  EXPECT_EQ(m.colors, std::vector<Vec4>(3, Vec4{1, 1, 1, 1}));
  EXPECT_TRUE(m.tangents.empty());  // no normals, no tangents
  EXPECT_EQ(m.bounds, (MeshBounds{{0, 0, 0}, {2, 1, 3}}));
}

TEST(FinalizeSceneMesh, MaterialRangesAreClippedAndOverridden) {
  SceneMesh m = quad_strip(8);
  // Of 8 triangles, the first range is cut from 10 to 5 where the next begins, and the second from
  // 100 to the 3 that remain.
  m.material_ranges = {{0, 10, 1}, {5, 100, 2}};
  finalize_scene_mesh(m);
  EXPECT_EQ(m.material_ranges, (std::vector<MaterialRange>{{0, 5, 1}, {5, 3, 2}}));
  SceneMesh plain = quad_strip(8);
  // Start plus count wraps around in 64 bits, so a naive end check could let this range through.
  // With no usable range left, one range with slot 0 covers the mesh.
  plain.material_ranges = {{UINT64_MAX, UINT64_MAX, 4}};
  finalize_scene_mesh(plain);
  EXPECT_EQ(plain.material_ranges, (std::vector<MaterialRange>{{0, 8, 0}}));
}

TEST(FinalizeSceneMesh, GroupMaterialRuns) {
  // Slot 2 returns after slot 5 and gets a range of its own, because a range can only describe
  // consecutive triangles.
  const uint32_t slots[] = {2, 2, 5, 2};
  EXPECT_EQ(group_material_runs(slots),
            (std::vector<MaterialRange>{{0, 2, 2}, {2, 1, 5}, {3, 1, 2}}));
  EXPECT_TRUE(group_material_runs({}).empty());
}

TEST(FinalizeSceneMesh, TangentsFromTextureCoordinates) {
  SceneMesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
  m.normals = {{0, 0, 2}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  m.uvs = {{0, 0}, {1, 0}, {0, -1}, {0, 0}};
  m.triangles = {{0, 1, 2}, {0, 1, 9}};  // the second is out of range and skipped
  finalize_scene_mesh(m);
  ASSERT_EQ(m.tangents.size(), 4u);
  EXPECT_NEAR(m.tangents[0][0], 1.0f, 1e-6);
  EXPECT_NEAR(m.tangents[0][1], 0.0f, 1e-6);
  // v runs against +y, so the bitangent points down: left-handed.
  EXPECT_EQ(m.tangents[0][3], -1.0f);
  // A vertex without contributions gets the reference-axis tangent: (0,1,0) x (0,0,1).
  EXPECT_NEAR(m.tangents[3][0], 1.0f, 1e-6);
  EXPECT_EQ(m.tangents[3][3], 1.0f);
}

TEST(FinalizeSceneMesh, DegenerateTextureTriangleAndStoredTangents) {
  SceneMesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  // Equal coordinates at all three corners span no texture area, so the triangle gives no tangent
  // direction.
  m.uvs = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
  m.triangles = {{0, 1, 2}};
  finalize_scene_mesh(m);
  // |N.y| >= 0.9: reference axis x, tangent normalize((1,0,0) x (0,1,0)) = (0,0,1).
  EXPECT_EQ(m.tangents[0], (Vec4{0, 0, 1, 1}));

  SceneMesh s = m;
  // Against the normal (0,1,0), the first tangent loses its y part and the third has nothing left,
  // so it takes the reference-axis tangent. The expected -1 for a w of -0.0 shows that the sign
  // bit counts, which a test for w < 0 would miss.
  s.tangents = {{1, 1, 0, -0.0f}, {1, 0, 0, 0.5f}, {0, 3, 0, 1}};
  finalize_scene_mesh(s);
  EXPECT_EQ(s.tangents[0], (Vec4{1, 0, 0, -1}));
  EXPECT_EQ(s.tangents[1], (Vec4{1, 0, 0, 1}));
  EXPECT_EQ(s.tangents[2], (Vec4{0, 0, 1, 1}));
}

TEST(SharedSceneMesh, UniqueCopyLeavesTheCachedMeshAlone) {
  SharedSceneMesh cached = std::make_shared<SceneMesh>(quad_strip(2));
  SharedSceneMesh mine = cached;
  SceneMesh& edit = make_scene_mesh_unique(mine);
  edit.positions[0][0] = 42;
  EXPECT_EQ(cached->positions[0][0], 0.0f);
  EXPECT_NE(cached.get(), mine.get());
  // A raw pointer, because a second SharedSceneMesh would count as a holder and force a copy.
  const SceneMesh* before = mine.get();
  make_scene_mesh_unique(mine);
  EXPECT_EQ(before, mine.get());  // sole holder: no copy
}

}  // namespace
}  // namespace quorvane::effects::scene3d
