#include "effects/scene3d/mesh/obj_model.h"

#include <gtest/gtest.h>

namespace quorvane::effects::scene3d {
namespace {

std::expected<SceneMesh, std::string> parse(std::string_view text) {
  return parse_obj_model(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(ObjModel, FacesIndicesAndSharing) {
  auto m = parse("v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 3\n");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->positions.size(), 3u);
  EXPECT_EQ(m->triangles, (std::vector<Triangle>{{0, 1, 2}}));
  EXPECT_TRUE(m->normals.empty());
  EXPECT_TRUE(m->uvs.empty());
  EXPECT_EQ(m->colors, std::vector<Vec4>(3, Vec4{1, 1, 1, 1}));
  EXPECT_EQ(m->material_ranges, (std::vector<MaterialRange>{{0, 1, 0}}));

  struct Case {
    const char* faces;
    std::vector<Triangle> triangles;
  } cases[] = {
      {"f -3 -2 -1", {{0, 1, 2}}},
      {"f 0 1 2 3", {{0, 1, 2}}},
      {"f 1 2 3 4", {{0, 1, 2}, {0, 2, 3}}},
      {"f 1 2 9\nf 1 2 3", {{0, 1, 2}}},  // corner 9 dropped: the first face adds nothing
      {"f 1 2 +3\nf 1 x 3 4", {{0, 1, 2}, {0, 2, 3}}},
  };
  for (const Case& c : cases) {
    auto q = parse(std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n") + c.faces);
    ASSERT_TRUE(q.has_value()) << c.faces;
    EXPECT_EQ(q->triangles, c.triangles) << c.faces;
  }
  // A byte order mark before the first vertex line: that vertex is still the first.
  auto marked = parse("\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
  ASSERT_TRUE(marked.has_value()) << marked.error();
  EXPECT_EQ(marked->positions,
            (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  EXPECT_EQ(marked->triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
  // A vertex line with two numbers adds no position.
  auto skip = parse("v 9 9\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n");
  EXPECT_EQ(skip->positions[0], (Vec3{1, 0, 0}));

  // Any Unicode white space separates numbers and corners (no-break, em and ideographic
  // spaces of two and three bytes); other characters beyond ASCII, of two to four bytes, stay
  // inside their token, which then is no number.
  auto wide = parse(
      "v 1\u00a02\u20033\nv 4\u30005 6\nv 7 8 9 \u00e9\nv 1 2\u00e9 3\nv 5 5 5\U0001F600\n"
      "f 1\u30002\u00a03\n");
  ASSERT_TRUE(wide.has_value()) << wide.error();
  ASSERT_EQ(wide->positions.size(), 3u);
  EXPECT_EQ(wide->positions[0], (Vec3{1, 2, 3}));
  EXPECT_EQ(wide->positions[1], (Vec3{4, 5, 6}));
  EXPECT_EQ(wide->positions[2], (Vec3{7, 8, 9}));
  EXPECT_EQ(wide->triangles, (std::vector<Triangle>{{0, 1, 2}}));
}

TEST(ObjModel, AttributesColoursAndMaterials) {
  auto m = parse(
      "v 0 0 0 255 128 0\nv 1 0 0 0.5 0.5 0.5 0.5\nv 0 1 0 2 0 0 200\n"
      "vt 0.25 0.5 0\nvt 1\nvn 0 0 0\nvn 0 0 2\n"
      "usemtl red\nf 1/1/1 2/1/2 3/1/2\nusemtl blue\nf 1/1/1 3/1/2 2/1/2\nusemtl red\nf 1/1/1 2/1/1 3/1/1\n");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_NEAR(m->colors[0][1], 128.0f / 255, 1e-6);
  EXPECT_EQ(m->colors[0][3], 1.0f);
  EXPECT_EQ(m->colors[1], (Vec4{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_NEAR(m->colors[2][0], 2.0f / 255, 1e-6);
  EXPECT_NEAR(m->colors[2][3], 200.0f / 255, 1e-6);
  ASSERT_EQ(m->uvs.size(), m->positions.size());
  EXPECT_EQ(m->uvs[0], (Vec2{0.25f, 0.5f}));
  ASSERT_EQ(m->normals.size(), m->positions.size());
  EXPECT_EQ(m->normals[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(m->normals[1], (Vec3{0, 0, 1}));
  // (2, 1, 2) and (2, 1, 1) are different corners: 3 + 2 vertices.
  EXPECT_EQ(m->positions.size(), 5u);
  EXPECT_EQ(m->material_ranges, (std::vector<MaterialRange>{{0, 1, 1}, {1, 1, 2}, {2, 1, 1}}));

  // One face without texture coordinates drops them for the whole mesh.
  auto mixed = parse("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\nf 1 2 3\n");
  EXPECT_TRUE(mixed->uvs.empty());
}

TEST(ObjModel, Failures) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"# only comments\n", "obj has no renderable triangles"},
      {"v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r", "obj has no renderable triangles"},
      {"V 0 0 0\nV 1 0 0\nV 0 1 0\nf 1 2 3\n", "obj has no renderable triangles"},
      {"v\t0 0 0\nf 1 1 1\n", "obj has no renderable triangles"},
      {"v 0 0 0\n\xff\n", "obj utf8: invalid utf-8 sequence of 1 bytes from index 8"},
  };
  for (const Case& c : cases) {
    auto m = parse(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error(), c.error);
  }
  // White space before the keyword is allowed.
  EXPECT_TRUE(parse("  v 0 0 0\n v 1 0 0\n\tv 0 1 0\n f 1 2 3").has_value());
  EXPECT_EQ(resolve_obj_index("-1", 3), 2u);
  EXPECT_FALSE(resolve_obj_index("+-1", 3));
  EXPECT_FALSE(resolve_obj_index("99999999999999999999", 3));
}

}  // namespace
}  // namespace quorvane::effects::scene3d
