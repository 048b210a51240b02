#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <sys/resource.h>

#include "effects/scene3d/mesh/mesh_items.h"
#include "effects/scene3d/mesh/text_mesh.h"

namespace quorvane::effects::scene3d {
namespace {

namespace assets = quorvane::assets;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

size_t front_face_vertices(const SceneMesh& m, float z) {
  size_t n = 0;
  for (size_t i = 0; i < m.positions.size(); ++i) n += m.positions[i][2] == z && m.normals[i][2] == 1.0f;
  return n;
}

TEST(SvgMesh, FilledShapesBecomeSolids) {
  // A 100 x 50 document: s = 100, depth 0.18 x 100, bevel 0.005 x 100.
  const char* svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
      <rect x="10" y="10" width="30" height="20"/>
      <path d="M60 10 L90 10 L90 40 Z" fill="none"/>
      <g style="display:none"><circle cx="70" cy="25" r="10"/></g>
    </svg>)";
  auto m = build_svg_item_mesh(bytes(svg), qj::Value::object());
  ASSERT_TRUE(m.has_value()) << m.error();
  ASSERT_FALSE(m->triangles.empty());
  // Only the rectangle: its front face is a 4-point contour at z = +9, inset by the bevel.
  // Faces come first: four front vertices at z = +9, then the back face at z = -9.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m->positions[i][2], 9.0f);
  EXPECT_EQ(m->positions[4][2], -9.0f);
  EXPECT_GE(front_face_vertices(*m, 9.0f), 4u);
  float lo = 1e9f, hi = -1e9f;
  for (const Vec3& p : m->positions) {
    lo = std::min(lo, p[1]);
    hi = std::max(hi, p[1]);
  }
  // SVG's downward y is negated: y 10..30 becomes -30..-10.
  EXPECT_FLOAT_EQ(lo, -30.0f);
  EXPECT_FLOAT_EQ(hi, -10.0f);

  // Even-odd fill of nested squares leaves a hole; non-zero with the same winding fills it.
  const char* nested = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
      <path fill-rule="%s" d="M0 0h10v10h-10zM3 3h4v4h-4z"/></svg>)";
  char doc[512];
  std::snprintf(doc, sizeof doc, nested, "evenodd");
  auto eo = build_svg_item_mesh(bytes(doc), {{"bevelSize", 0}});
  std::snprintf(doc, sizeof doc, nested, "nonzero");
  auto nz = build_svg_item_mesh(bytes(doc), {{"bevelSize", 0}});
  ASSERT_TRUE(eo && nz);
  EXPECT_NE(eo->triangles.size(), nz->triangles.size());

  // A circle of arcs flattens into a smooth outline; a relative quadratic and a transform.
  auto round = build_svg_item_mesh(bytes(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">
      <circle cx="10" cy="10" r="8"/><path transform="translate(1 1) scale(2)" d="m1 1q2 0 2 2t-2 2z"/></svg>)svg"),
                                   qj::Value::object());
  ASSERT_TRUE(round.has_value()) << round.error();
  EXPECT_GT(round->positions.size(), 100u);
}

TEST(SvgMesh, RectangleCornerRadii) {
  // A 20 x 10 rectangle at the origin in a 20 x 20 document: depth 0.18 x 20 puts the front
  // face at z = 1.8, inset by the smallest bevel (0.005 x 20). SVG's y is negated.
  struct Case {
    const char* radii;
    float rx, ry;  // the radii that apply, 0 for square corners
  };
  const Case cases[] = {
      {"", 0, 0},
      {R"(rx="4")", 4, 4},
      {R"(ry="4")", 4, 4},
      {R"(rx="6" ry="3")", 6, 3},
      {R"(rx="100")", 10, 5},  // each at most half its side
      {R"(rx="-2")", 0, 0},    // a negative radius counts as missing
      {R"(rx="-2" ry="3")", 3, 3},
      {R"(rx="4" ry="0")", 0, 0},
  };
  for (const Case& c : cases) {
    char doc[256];
    std::snprintf(
        doc, sizeof doc,
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="20" height="10" %s/></svg>)",
        c.radii);
    auto m = build_svg_item_mesh(bytes(doc), qj::Value::object());
    ASSERT_TRUE(m.has_value()) << c.radii << ": " << m.error();
    size_t front = 0;
    float nearest_corner = 1e9f;
    for (size_t i = 0; i < m->positions.size(); ++i) {
      const Vec3& p = m->positions[i];
      if (std::fabs(p[2] - 1.8f) > 1e-4f || m->normals[i][2] != 1.0f) continue;
      ++front;
      const float x = p[0], y = -p[1];
      nearest_corner = std::min(nearest_corner, std::hypot(x, y));
      if (c.rx > 0) {
        // Inside the rounded outline: no point in a corner square lies beyond its arc.
        const float dx = std::max({c.rx - x, x - (20 - c.rx), 0.0f}) / c.rx;
        const float dy = std::max({c.ry - y, y - (10 - c.ry), 0.0f}) / c.ry;
        EXPECT_LE(dx * dx + dy * dy, 1.001f) << c.radii << " at " << x << ", " << y;
      }
    }
    ASSERT_GE(front, 4u) << c.radii;
    if (c.rx > 0) {
      // The arc's nearest point to the corner lies (sqrt 2 - 1) x the radius away for equal
      // radii; at least the smaller radius x 0.29 for unequal ones.
      EXPECT_GT(nearest_corner, 0.29f * std::min(c.rx, c.ry)) << c.radii;
      EXPECT_GT(front, 8u) << c.radii;
    } else {
      EXPECT_LT(nearest_corner, 0.2f) << c.radii;  // the corner itself, moved in by the bevel
    }
  }
}

TEST(SvgMesh, AssetsThroughItemResolution) {
  const assets::AssetStore store = assets::new_asset_store();
  const char* svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><rect width="200" height="100"/></svg>)";
  ASSERT_TRUE(assets::insert_asset(store, "logo", bytes(svg), "LOGO.SVG", "application/octet-stream", 0, 0, true, std::nullopt));
  ASSERT_TRUE(assets::insert_asset(store, "png", bytes("x"), "art.png", "image/png", 0, 0, true, std::nullopt));
  const std::vector<records::Scene3DNode> nodes = {
      {"s", "object", "svgMesh", "", true, 0, {{"assetId", "logo"}}},
      {"bad", "object", "svgMesh", "", true, 0, {{"assetId", "png"}}},
  };
  MeshItemScene scene;
  scene.objects = {{"s", "svgMesh", true, true}};
  auto items = resolve_scene3d_mesh_items(nodes, scene, 64, 64, &store);
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  const MeshBounds& b = *(*items)[0].mesh->bounds;
  EXPECT_NEAR(b.max[0] - b.min[0], 1.25f, 1e-4);  // the larger side becomes 1.25 units
  EXPECT_NEAR(b.max[1] - b.min[1], 0.625f, 1e-4);
  scene.objects.push_back({"bad", "svgMesh", true, true});
  auto bad = resolve_scene3d_mesh_items(nodes, scene, 64, 64, &store);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "unsupported SVG mesh asset");
}

// The peak resident size of the process so far, in bytes.
uint64_t svg_mesh_peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return uint64_t(usage.ru_maxrss) * 1024;
}

TEST(SvgMesh, CurvesFarBeyondTheDocumentStopFlatteningAtTheLimit) {
  // Control points 1e20 units out in a 100-unit document: every curve subdivides to the depth
  // limit (65,536 points). A thousand of them, 20 KB of path data, once took more than a
  // gigabyte before the extrusion refused the outline.
  // The stroke, widened before it is extruded, needs only a few curves to pass the limit.
  struct Case {
    const char* paint;
    int curves;
  } cases[] = {{"", 1000}, {R"( fill="none" stroke="black" stroke-width="2")", 40}};
  for (const auto& [paint, curves] : cases) {
    std::string d = "M0 0";
    for (int i = 0; i < curves; ++i) d += " C1e20 0 0 1e20 1 1";
    const std::string svg =
        std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><path)") +
        paint + " d=\"" + d + "\"/></svg>";
    const uint64_t before = svg_mesh_peak_rss();
    auto m = build_svg_item_mesh(bytes(svg), qj::Value::object());
    const uint64_t grown = svg_mesh_peak_rss() - before;
    ASSERT_FALSE(m.has_value()) << paint;
    EXPECT_EQ(m.error(), "Scene3D mesh face tessellation: too many vertices") << paint;
    EXPECT_LT(grown, uint64_t{256} << 20) << paint;
  }

  // One such curve a path extrudes into about half a million vertices; ten paths pass the
  // four million that one SVG mesh may hold, and one path stays well within them.
  for (const auto& [paths, fits] : {std::pair{1, true}, std::pair{10, false}}) {
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)";
    for (int i = 0; i < paths; ++i) svg += R"(<path d="M0 0 C1e20 0 0 1e20 1 1"/>)";
    svg += "</svg>";
    auto m = build_svg_item_mesh(bytes(svg), qj::Value::object());
    ASSERT_EQ(m.has_value(), fits) << paths;
    if (fits) {
      EXPECT_GT(m->positions.size(), 400000u);
    } else {
      EXPECT_EQ(m.error(), "Scene3D mesh face tessellation: too many vertices");
    }
  }
}

}  // namespace
}  // namespace quorvane::effects::scene3d

// fontconfig keeps a few process-wide allocations that it never frees; they are the font
// database's, built once per process, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
