// The GPU form of meshes: shared vertices for meshes with normals, flat triangles for the
// others, dropped triangles, draw ranges per material run, and the cache of uploads.
#include "gpu/mesh/mesh_gpu_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

namespace gpu = quorvane::gpu;
using V2 = std::array<float, 2>;
using V3 = std::array<float, 3>;
using V4 = std::array<float, 4>;
using Tri = std::array<uint64_t, 3>;

gpu::MeshGpuGeometry built(const gpu::MeshSource& mesh) {
  auto out = gpu::build_mesh_gpu_geometry(mesh);
  EXPECT_TRUE(out);
  EXPECT_TRUE(out && *out);
  return out && *out ? std::move(**out) : gpu::MeshGpuGeometry{};
}

void expect_near(const V4& a, const V4& b) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], b[k], 1e-5f) << k;
}

TEST(MeshGpuGeometry, SmoothMeshesShareTheirVertices) {
  const std::vector<V3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<V3> normals{{0, 0, 2}, {0, 0, 1}, {0, 0, 0}, {0, 3, 0}};
  const std::vector<V2> uvs{{0.5f, 0.25f}};
  const std::vector<V4> colors{{1, 0, 0, 1}, {0, 1, 0, 0.5f}};
  // An index out of range, then a degenerate triangle, which the smooth form keeps.
  const std::vector<Tri> triangles{{0, 1, 2}, {0, 1, 9}, {1, 3, 2}, {0, 0, 1}};
  const gpu::MeshGpuGeometry g = built({positions, normals, uvs, {}, colors, triangles, {}});
  ASSERT_EQ(g.vertices.size(), 4u);
  EXPECT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 0, 0, 1}));
  EXPECT_EQ(g.ranges, (std::vector<gpu::MeshDrawRange>{{0, 0, 9}}));
  EXPECT_EQ(g.bytes(), 4u * 64 + 9u * 4);
  EXPECT_EQ(g.vertices[0].normal, (V3{0, 0, 1}));  // normalised
  EXPECT_EQ(g.vertices[0].uv, (V2{0.5f, 0.25f}));
  EXPECT_EQ(g.vertices[1].uv, (V2{0, 0}));  // beyond the list
  EXPECT_EQ(g.vertices[1].color, (V4{0, 1, 0, 0.5f}));
  EXPECT_EQ(g.vertices[2].color, (V4{1, 1, 1, 1}));
  // Generated tangents: away from y, or from x for a normal along y; a zero normal gives a
  // zero tangent with w = 1.
  expect_near(g.vertices[0].tangent, {1, 0, 0, 1});
  expect_near(g.vertices[3].tangent, {0, 0, 1, 1});
  EXPECT_EQ(g.vertices[2].normal, (V3{0, 0, 0}));
  EXPECT_EQ(g.vertices[2].tangent, (V4{0, 0, 0, 1}));
  // Given tangents are taken as they are.
  const std::vector<V4> tangents{{0, 1, 0, -1}};
  EXPECT_EQ(built({positions, normals, {}, tangents, {}, triangles, {}}).vertices[0].tangent, (V4{0, 1, 0, -1}));
}

TEST(MeshGpuGeometry, MeshesWithoutEveryNormalAreDrawnFlat) {
  const std::vector<V3> positions{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {4, 0, 0}};
  const std::vector<V3> some_normals{{0, 0, 1}};
  const std::vector<V2> uvs{{0, 0}, {1, 0}, {0, 1}};
  const std::vector<V4> colors{{0.5f, 0.5f, 0.5f, 1}};
  // A collinear triangle (dropped), one out of range (dropped), then a kept one.
  const std::vector<Tri> triangles{{0, 1, 3}, {0, 1, 7}, {0, 1, 2}, {1, 0, 2}};
  const gpu::MeshGpuGeometry g = built({positions, some_normals, uvs, {}, colors, triangles, {}});
  ASSERT_EQ(g.vertices.size(), 6u);
  EXPECT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(g.ranges, (std::vector<gpu::MeshDrawRange>{{0, 0, 6}}));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(g.vertices[k].position, positions[triangles[2][k]]);
    EXPECT_EQ(g.vertices[k].normal, (V3{0, 0, 1}));
    // u runs along x, v along y: tangent +x, right-handed.
    expect_near(g.vertices[k].tangent, {1, 0, 0, 1});
  }
  EXPECT_EQ(g.vertices[0].color, (V4{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(g.vertices[1].color, (V4{1, 1, 1, 1}));
  // The same corners turned round: the face looks down -z and the frame is mirrored.
  EXPECT_EQ(g.vertices[3].normal, (V3{0, 0, -1}));
  expect_near(g.vertices[3].tangent, {1, 0, 0, -1});
  // Without usable texture coordinates the tangent is the generated one.
  const gpu::MeshGpuGeometry plain = built({positions, {}, {}, {}, {}, triangles, {}});
  expect_near(plain.vertices[0].tangent, {1, 0, 0, 1});
  EXPECT_EQ(plain.vertices[0].uv, (V2{0, 0}));
}

TEST(MeshGpuGeometry, DrawRangesFollowTheMaterialRuns) {
  const std::vector<V3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<V3> normals(3, V3{0, 0, 1});
  const std::vector<Tri> triangles(6, Tri{0, 1, 2});
  struct Case {
    const char* what;
    std::vector<gpu::MeshSourceRange> ranges;
    std::vector<gpu::MeshDrawRange> draws;
  };
  const Case cases[] = {
      {"no ranges: material 0", {}, {{0, 0, 18}}},
      {"one material, two ranges", {{0, 3, 5}, {3, 3, 5}}, {{5, 0, 18}}},
      {"same material around another", {{0, 2, 7}, {2, 2, 8}, {4, 2, 7}}, {{7, 0, 6}, {8, 6, 6}, {7, 12, 6}}},
      {"triangles outside every range", {{2, 1, 4}}, {{0, 0, 6}, {4, 6, 3}, {0, 9, 9}}},
      {"a count running past the end", {{1, ~uint64_t{0}, 3}}, {{0, 0, 3}, {3, 3, 15}}},
      {"overlapping: the first wins", {{0, 6, 1}, {0, 6, 2}}, {{1, 0, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(built({positions, normals, {}, {}, {}, triangles, c.ranges}).ranges, c.draws);
  }
  // A dropped triangle leaves no gap: the range of the next kept one continues.
  const std::vector<Tri> with_bad{{0, 1, 2}, {0, 1, 5}, {0, 1, 2}};
  const std::vector<gpu::MeshSourceRange> split{{0, 1, 1}, {1, 1, 2}, {2, 1, 1}};
  EXPECT_EQ(built({positions, normals, {}, {}, {}, with_bad, split}).ranges,
            (std::vector<gpu::MeshDrawRange>{{1, 0, 6}}));
}

TEST(MeshGpuGeometry, TrianglesWithNonFiniteCornersAreDropped) {
  const float inf = INFINITY, nan = NAN;
  const std::vector<V3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {inf, 0, 0}, {0, nan, 0}, {0, 0, -inf}};
  const std::vector<V3> normals(positions.size(), V3{0, 0, 1});
  const std::vector<Tri> triangles{{0, 1, 3}, {0, 4, 2}, {5, 1, 2}, {0, 1, 2}};
  for (const bool smooth : {true, false}) {
    SCOPED_TRACE(smooth ? "smooth" : "flat");
    const gpu::MeshGpuGeometry g =
        built({positions, smooth ? std::span<const V3>(normals) : std::span<const V3>(), {}, {}, {}, triangles, {}});
    ASSERT_EQ(g.indices.size(), 3u);
    for (uint32_t i : g.indices) {
      for (float c : g.vertices[i].position) EXPECT_TRUE(std::isfinite(c));
    }
  }
}

TEST(MeshGpuGeometry, NothingToDraw) {
  const std::vector<V3> positions{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const std::vector<Tri> bad{{0, 1, 3}};
  const std::vector<Tri> collinear{{0, 1, 2}};
  for (const gpu::MeshSource& mesh : {gpu::MeshSource{{}, {}, {}, {}, {}, bad, {}}, gpu::MeshSource{positions},
                                      gpu::MeshSource{positions, {}, {}, {}, {}, bad, {}},
                                      gpu::MeshSource{positions, {}, {}, {}, {}, collinear, {}}}) {
    auto out = gpu::build_mesh_gpu_geometry(mesh);
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
  }
}

// One triangle over 3 + `extra` shared vertices (the extra ones unused, but uploaded).
struct Mesh {
  std::vector<V3> positions;
  std::vector<V3> normals;
  std::vector<Tri> triangles{{0, 1, 2}};
  explicit Mesh(size_t extra = 0) : positions(3 + extra, V3{0, 0, 0}), normals(3 + extra, V3{0, 0, 1}) {
    positions[1] = {1, 0, 0};
    positions[2] = {0, 1, 0};
  }
  gpu::MeshSource source() const { return {positions, normals, {}, {}, {}, triangles, {}}; }
};

TEST(MeshBufferCache, KeepsTheRecentlyUsedWithinItsBudget) {
  gpu::MeshBufferCache cache;
  const gpu::MeshBufferCache::Upload upload = [](const gpu::MeshGpuGeometry&) {
    return std::expected<std::shared_ptr<const gpu::MeshGpuBuffers>, std::string>(
        std::make_shared<gpu::MeshGpuBuffers>());
  };
  const Mesh small;
  auto first = cache.get(1, small.source(), upload);
  ASSERT_TRUE(first && *first);
  auto again = cache.get(1, small.source(), upload);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());  // a hit uploads nothing
  EXPECT_EQ(cache.uploads(), 1u);
  EXPECT_EQ(cache.bytes(), 3u * 64 + 3u * 4);
  // Keys 2 to 128 fill the cache; touching key 1 keeps it, and the 129th key evicts key 2.
  for (uint64_t key = 2; key <= 128; ++key) ASSERT_TRUE(cache.get(key, small.source(), upload));
  ASSERT_TRUE(cache.get(1, small.source(), upload));
  ASSERT_TRUE(cache.get(129, small.source(), upload));
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_TRUE(cache.holds(1));
  EXPECT_FALSE(cache.holds(2));
  EXPECT_TRUE(cache.holds(129));
  // A mesh with nothing to draw is no entry and no upload.
  const uint64_t uploads = cache.uploads();
  Mesh empty;
  empty.triangles.clear();
  auto none = cache.get(500, empty.source(), upload);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(cache.uploads(), uploads);
  // A mesh above 256 MiB goes up on every use and is never kept.
  const Mesh huge(size_t(gpu::MeshBufferCache::kBudget / 64));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(cache.get(600, huge.source(), upload));
  EXPECT_EQ(cache.uploads(), uploads + 2);
  EXPECT_FALSE(cache.holds(600));
  EXPECT_EQ(cache.size(), 128u);
  // A failed upload is reported and leaves no entry.
  const gpu::MeshBufferCache::Upload refuse = [](const gpu::MeshGpuGeometry&) {
    return std::expected<std::shared_ptr<const gpu::MeshGpuBuffers>, std::string>(
        std::unexpected(std::string("no memory")));
  };
  auto failed = cache.get(700, small.source(), refuse);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no memory");
  EXPECT_FALSE(cache.holds(700));
}

TEST(MeshBufferCache, BudgetEvictsTheOldestFirst) {
  gpu::MeshBufferCache cache;
  const gpu::MeshBufferCache::Upload upload = [](const gpu::MeshGpuGeometry&) {
    return std::expected<std::shared_ptr<const gpu::MeshGpuBuffers>, std::string>(
        std::make_shared<gpu::MeshGpuBuffers>());
  };
  // Three meshes of a little over 100 MiB: the third does not fit beside the first two.
  const Mesh big(size_t((uint64_t{100} << 20) / 64));
  for (uint64_t key = 1; key <= 3; ++key) ASSERT_TRUE(cache.get(key, big.source(), upload));
  EXPECT_FALSE(cache.holds(1));
  EXPECT_TRUE(cache.holds(2));
  EXPECT_TRUE(cache.holds(3));
  EXPECT_LE(cache.bytes(), gpu::MeshBufferCache::kBudget);
}

TEST(MeshBufferCache, UploadsOnTheDevice) {
  if (const char* v = std::getenv("QUORVANE_DISABLE_GPU"); v && *v) GTEST_SKIP() << "GPU disabled";
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << context.error();
  const Mesh small;
  const uint64_t before = gpu::shared_mesh_buffer_cache().uploads();
  auto first = gpu::get_mesh_gpu_buffers(**context, 0x5eed, small.source());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_NE((*first)->vertices.get(), nullptr);
  EXPECT_NE((*first)->indices.get(), nullptr);
  EXPECT_EQ((*first)->vertex_count, 3u);
  EXPECT_EQ((*first)->index_count, 3u);
  auto second = gpu::get_mesh_gpu_buffers(**context, 0x5eed, small.source());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(gpu::shared_mesh_buffer_cache().uploads(), before + 1);
}

}  // namespace
