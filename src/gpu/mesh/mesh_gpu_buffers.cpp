/*
 * Converts a CPU mesh to vertices, indices and draw ranges, uploads them, and caches the result by
 * key. A lookup that misses runs the converter, then the upload callback, then stores the buffers
 * if they fit the budget. The result has three outcomes that callers must tell apart: buffers, a
 * null pointer for a mesh with nothing to draw, and an error.
 */
#include "gpu/mesh/mesh_gpu_buffers.h"

#include <cmath>
#include <limits>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

namespace {

using V3 = std::array<float, 3>;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 scaled(const V3& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }
float dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const V3& a) { return std::sqrt(dot(a, a)); }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Zero when at most 1e-6 long.
V3 normalise(const V3& a) {
  const float l = length(a);
  return l <= 1e-6f ? V3{} : scaled(a, 1.0f / l);
}

// A tangent across `n`, away from the y axis unless n is close to it; w = 1.
std::array<float, 4> fallback_tangent(const V3& n) {
  // The cross product of parallel vectors is zero, so the axis must differ from n. For n = (0, 0,
  // 1) the result is (1, 0, 0); a zero n gives a zero tangent.
  const V3 axis = std::fabs(n[1]) < 0.9f ? V3{0, 1, 0} : V3{1, 0, 0};
  const V3 t = normalise(cross(axis, n));
  return {t[0], t[1], t[2], 1.0f};
}

bool finite(const V3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

template <class T>
T at_or(std::span<const T> list, uint64_t i, T fallback) {
  return i < list.size() ? list[i] : fallback;
}

// The material of triangle `t`: the first range that holds it, else 0.
uint32_t material_of(std::span<const MeshSourceRange> ranges, uint64_t t) {
  for (const MeshSourceRange& r : ranges) {
    // The end saturates instead of wrapping, so a huge triangle_count means "to the end of the
    // mesh".
    const uint64_t end = r.triangle_count > std::numeric_limits<uint64_t>::max() - r.first_triangle
                             ? std::numeric_limits<uint64_t>::max()
                             : r.first_triangle + r.triangle_count;
    if (r.first_triangle <= t && t < end) return r.material;
  }
  return 0;
}

// Three more indices of `material`: the last range grows when it has that material and ends
// where they begin.
void extend_ranges(std::vector<MeshDrawRange>& ranges, uint32_t material, uint32_t first) {
  // After a range of material 2 with first index 6 and count 3, a triangle of material 2 at index
  // 9 raises the count to 6. Another material there starts a new range.
  if (!ranges.empty() && ranges.back().material == material &&
      uint64_t(ranges.back().first_index) + ranges.back().index_count == first) {
    MeshDrawRange& last = ranges.back();
    last.index_count = last.index_count > std::numeric_limits<uint32_t>::max() - 3 ? std::numeric_limits<uint32_t>::max()
                                                                                   : last.index_count + 3;
    return;
  }
  ranges.push_back({material, first, 3});
}

}  // namespace

std::expected<std::optional<MeshGpuGeometry>, std::string> build_mesh_gpu_geometry(const MeshSource& mesh) {
  if (mesh.positions.empty() || mesh.triangles.empty()) return std::nullopt;
  if (mesh.positions.size() > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(std::string(kMeshTooManyVertices));
  }
  const uint64_t count = mesh.positions.size();
  MeshGpuGeometry out;
  // Positions are not empty here, so a mesh without normals always takes the flat path.
  const bool smooth = mesh.normals.size() == mesh.positions.size();
  const std::array<float, 2> no_uv{0, 0};
  const std::array<float, 4> white{1, 1, 1, 1};
  if (smooth) {
    // Every source vertex is converted, even one that no triangle uses, so the source indices can
    // be used unchanged below.
    out.vertices.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      MeshGpuVertex& v = out.vertices[i];
      v.position = mesh.positions[i];
      v.normal = normalise(mesh.normals[i]);
      v.uv = at_or(mesh.uvs, i, no_uv);
      v.tangent = i < mesh.tangents.size() ? mesh.tangents[i] : fallback_tangent(v.normal);
      v.color = at_or(mesh.colors, i, white);
    }
  }
  for (uint64_t t = 0; t < mesh.triangles.size(); ++t) {
    const auto& tri = mesh.triangles[t];
    // A dropped triangle adds no indices and never reaches extend_ranges, so the runs on either
    // side of it can still join into one range.
    if (tri[0] >= count || tri[1] >= count || tri[2] >= count) continue;
    // A corner that is not a finite point has no place on screen: the triangle draws nothing.
    if (!finite(mesh.positions[tri[0]]) || !finite(mesh.positions[tri[1]]) || !finite(mesh.positions[tri[2]])) {
      continue;
    }
    // Indices are 32-bit: a mesh whose flat form would pass that is refused too.
    if (out.indices.size() > std::numeric_limits<uint32_t>::max() - 3) {
      return std::unexpected(std::string(kMeshTooManyVertices));
    }
    const uint32_t first = uint32_t(out.indices.size());
    if (smooth) {
      for (int k = 0; k < 3; ++k) out.indices.push_back(uint32_t(tri[k]));
    } else {
      const V3& p0 = mesh.positions[tri[0]];
      const V3 e1 = sub(mesh.positions[tri[1]], p0), e2 = sub(mesh.positions[tri[2]], p0);
      const V3 n = normalise(cross(e1, e2));
      // normalise returns a unit or a zero vector, so this drops exactly the triangles whose
      // edges' cross product was too short to give a normal.
      if (length(n) < 1e-5f) continue;
      std::array<std::array<float, 2>, 3> uv{};
      for (int k = 0; k < 3; ++k) uv[k] = at_or(mesh.uvs, tri[k], no_uv);
      const float du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
      const float du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
      // The determinant is twice the signed area of the triangle in uv space. Near zero the uvs
      // give no direction, and the fallback tangent stays.
      const float det = du1 * dv2 - dv1 * du2;
      std::array<float, 4> tangent = fallback_tangent(n);
      if (std::fabs(det) > 1e-7f) {
        // Solves the edges for the directions in which u and v grow. With e1 = (1, 0, 0), e2 = (0,
        // 1, 0) and uvs (0, 0), (1, 0), (0, 1), tu is (1, 0, 0), bv is (0, 1, 0) and the
        // handedness is +1. If the second uv is (-1, 0), tu turns to (-1, 0, 0) and the handedness
        // to -1.
        const V3 tu = scaled(sub(scaled(e1, dv2), scaled(e2, dv1)), 1.0f / det);
        const V3 bv = scaled(sub(scaled(e2, du1), scaled(e1, du2)), 1.0f / det);
        // Removes the part of tu along the normal, so the stored tangent lies in the face.
        const V3 along = sub(tu, scaled(n, dot(n, tu)));
        const V3 unit = normalise(along);
        if (length(unit) > 1e-5f) {
          tangent = {unit[0], unit[1], unit[2], dot(cross(n, unit), bv) < 0.0f ? -1.0f : 1.0f};
        }
      }
      for (int k = 0; k < 3; ++k) {
        out.indices.push_back(uint32_t(out.vertices.size()));
        out.vertices.push_back({mesh.positions[tri[k]], n, uv[k], tangent, at_or(mesh.colors, tri[k], white)});
      }
    }
    // The material is looked up by the source index t, which keeps counting over dropped
    // triangles; first is the position in the output indices.
    extend_ranges(out.ranges, material_of(mesh.ranges, t), first);
  }
  if (out.indices.empty()) return std::nullopt;
  return out;
}

std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string> upload_mesh_gpu_buffers(
    const GpuContext& context, const MeshGpuGeometry& geometry) {
  const std::span<const uint8_t> vertex_bytes(reinterpret_cast<const uint8_t*>(geometry.vertices.data()),
                                              geometry.vertices.size() * sizeof(MeshGpuVertex));
  const std::span<const uint8_t> index_bytes(reinterpret_cast<const uint8_t*>(geometry.indices.data()),
                                             geometry.indices.size() * sizeof(uint32_t));
  auto out = std::make_shared<MeshGpuBuffers>();
  out->ranges = geometry.ranges;
  out->vertices = make_gpu_buffer_with(context, vertex_bytes, wgpu::BufferUsage::Vertex | wgpu::BufferUsage::CopyDst,
                                       gpu_label("mesh", "vertices"));
  out->indices = make_gpu_buffer_with(context, index_bytes, wgpu::BufferUsage::Index | wgpu::BufferUsage::CopyDst,
                                      gpu_label("mesh", "indices"));
  if (!out->vertices.get() || !out->indices.get()) {
    return std::unexpected(std::string("scene3d mesh buffers were not created"));
  }
  out->vertex_count = geometry.vertices.size();
  out->index_count = geometry.indices.size();
  return out;
}

std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string> MeshBufferCache::get(uint64_t key,
                                                                                       const MeshSource& mesh,
                                                                                       const Upload& upload) {
  // No lock is held from this lookup to the store below, so two threads that miss the same key can
  // both upload, and both uploads are counted.
  if (auto found = buffers_.find(key)) return found;
  auto geometry = build_mesh_gpu_geometry(mesh);
  if (!geometry) return std::unexpected(std::move(geometry.error()));
  if (!*geometry) return std::shared_ptr<const MeshGpuBuffers>();
  auto made = upload(**geometry);
  // A failed upload is neither counted nor stored, so the next call with this key tries again.
  if (!made) return made;
  ++uploads_;
  const uint64_t bytes = (*geometry)->bytes();
  if (bytes <= kBudget) buffers_.store(key, *made, bytes);
  return made;
}

MeshBufferCache& shared_mesh_buffer_cache() {
  static MeshBufferCache cache;
  return cache;
}

std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string> get_mesh_gpu_buffers(
    const GpuContext& context, uint64_t key, const MeshSource& mesh) {
  // The callback holds the context by reference, which is sound because get only calls it before
  // returning. On a cache hit the context is not used.
  return shared_mesh_buffer_cache().get(
      key, mesh, [&](const MeshGpuGeometry& geometry) { return upload_mesh_gpu_buffers(context, geometry); });
}

}  // namespace quorvane::gpu
