// The GPU form of a triangle mesh: 64-byte vertices, 32-bit indices (three a triangle) and
// one draw range per run of consecutive triangles of one material, uploaded into a vertex
// and an index buffer and kept across frames in a cache keyed by the mesh's cache key, so
// that an unchanged mesh goes up once.
#pragma once

#include <algorithm>
#include <atomic>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/mesh/recent_cache.h"

namespace quorvane::gpu {

// One vertex as the mesh programs read it (locations 0 to 4).
struct MeshGpuVertex {
  std::array<float, 3> position{};
  std::array<float, 3> normal{};   // unit or zero
  std::array<float, 2> uv{};
  std::array<float, 4> tangent{};  // xyz, handedness w (+1 or -1)
  std::array<float, 4> color{1, 1, 1, 1};  // linear multipliers
  bool operator==(const MeshGpuVertex&) const = default;
};
static_assert(sizeof(MeshGpuVertex) == 64);
static_assert(offsetof(MeshGpuVertex, normal) == 12 && offsetof(MeshGpuVertex, uv) == 24 &&
              offsetof(MeshGpuVertex, tangent) == 32 && offsetof(MeshGpuVertex, color) == 48);

// One `draw_indexed` call: the material of its triangles, the first index and the count.
struct MeshDrawRange {
  uint32_t material = 0;
  uint32_t first_index = 0;
  uint32_t index_count = 0;
  bool operator==(const MeshDrawRange&) const = default;
};

// The triangles from `first_triangle` on (`triangle_count` of them) use `material`.
struct MeshSourceRange {
  uint64_t first_triangle = 0;
  uint64_t triangle_count = 0;
  uint32_t material = 0;
};

// A CPU mesh as the converter reads it. Any attribute list may be empty; a shorter one
// leaves the later vertices their defaults.
struct MeshSource {
  std::span<const std::array<float, 3>> positions;
  std::span<const std::array<float, 3>> normals;
  std::span<const std::array<float, 2>> uvs;
  std::span<const std::array<float, 4>> tangents;
  std::span<const std::array<float, 4>> colors;
  std::span<const std::array<uint64_t, 3>> triangles;
  std::span<const MeshSourceRange> ranges;
};

struct MeshGpuGeometry {
  std::vector<MeshGpuVertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<MeshDrawRange> ranges;
  // The cache's measure of the uploaded form: 64 bytes a vertex and 4 an index.
  uint64_t bytes() const { return uint64_t(vertices.size()) * 64 + uint64_t(indices.size()) * 4; }
};

inline constexpr std::string_view kMeshTooManyVertices =
    "scene3d mesh has too many vertices for the GPU index buffer";

// The GPU form of `mesh`, or none when it has nothing to draw. A mesh with one normal per
// position shares its vertices between triangles (smooth); any other is drawn flat, three
// vertices a triangle with the face normal, degenerate triangles dropped. Triangles with an
// index outside the positions or a corner that is not finite are dropped in both.
std::expected<std::optional<MeshGpuGeometry>, std::string> build_mesh_gpu_geometry(const MeshSource& mesh);

// The uploaded form: the draw ranges, `quorvane.gpu.mesh.vertices` (VERTEX | COPY_DST) and
// `quorvane.gpu.mesh.indices` (INDEX | COPY_DST).
struct MeshGpuBuffers {
  std::vector<MeshDrawRange> ranges;
  BufferHandle vertices;
  BufferHandle indices;
  uint64_t vertex_count = 0;
  uint64_t index_count = 0;
};

std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string> upload_mesh_gpu_buffers(
    const GpuContext& context, const MeshGpuGeometry& geometry);

// Uploaded meshes by cache key (equal keys mean equal meshes), at most 128 entries and
// 256 MiB of them, the least recently used evicted first; a mesh above the budget is uploaded
// on every use and never kept. The mutex is held to look up and to insert, never while a mesh
// is converted or uploaded.
class MeshBufferCache {
public:
  static constexpr size_t kMaxEntries = 128;
  static constexpr uint64_t kBudget = uint64_t{256} << 20;
  using Upload = std::function<std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string>(
      const MeshGpuGeometry&)>;

  // The buffers of `key`, converted from `mesh` and uploaded by `upload` when the cache has
  // none; null when the mesh has nothing to draw.
  std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string> get(uint64_t key, const MeshSource& mesh,
                                                                         const Upload& upload);

  size_t size() const { return buffers_.size(); }
  uint64_t bytes() const { return buffers_.bytes(); }
  uint64_t uploads() const { return uploads_.load(); }
  bool holds(uint64_t key) const { return buffers_.holds(key); }

private:
  RecentCache<uint64_t, MeshGpuBuffers, kMaxEntries, kBudget> buffers_;
  std::atomic<uint64_t> uploads_ = 0;
};

// The process's cache, uploading through `context`.
std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string> get_mesh_gpu_buffers(
    const GpuContext& context, uint64_t key, const MeshSource& mesh);
MeshBufferCache& shared_mesh_buffer_cache();

}  // namespace quorvane::gpu
