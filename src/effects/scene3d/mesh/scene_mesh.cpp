/*
 * Turns item settings into plain numbers and text, and brings a built mesh into a consistent state
 * for drawing. The read_param functions share one route: find_param descends the JSON tree, a
 * conversion is tried on what it finds, and the caller's fallback stands in when either step
 * yields nothing. finalize_scene_mesh works in a fixed order, because texture coordinates are laid
 * out from the bounds, and tangents are derived from texture coordinates and normals.
 */
#include "effects/scene3d/mesh/scene_mesh.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "effects/scene3d/mesh/mesh_math.h"

namespace quorvane::effects::scene3d {

// The sign is taken off by hand because std::from_chars rejects a leading plus; a second sign, as
// in "+-1", is refused. The whole text must be consumed, so "1.5px" gives nullopt rather than 1.5.
std::optional<float> parse_decimal_f32(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  // "nan(...)" and hexadecimal forms are not decimal numbers.
  if (body.find_first_of("()xXpP") != std::string_view::npos) return std::nullopt;
  float value = 0.0f;
  const char* end = body.data() + body.size();
  auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  // from_chars leaves value untouched when the number does not fit, so the text is read again as a
  // double. "1e-50" is too small for a float and becomes 0 through the cast; "1e400" exceeds
  // double as well and becomes infinity.
  if (ec == std::errc::result_out_of_range) {
    double wide = 0.0;
    auto [wptr, wec] = std::from_chars(body.data(), end, wide, std::chars_format::general);
    if (wptr != end) return std::nullopt;
    if (wec == std::errc::result_out_of_range) {
      // Exponent beyond double: the digits decide only between huge and tiny.
      const size_t e = body.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
      value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    } else {
      value = static_cast<float>(wide);
    }
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The result points into parameters and lives no longer than it does. For "a.b", a is looked up
// first and b inside it; a missing key, or a part looked up in something that is not an object,
// gives nullptr.
const qj::Value* find_param(const qj::Value& parameters, std::string_view key_path) {
  const qj::Value* at = &parameters;
  while (true) {
    const size_t dot = key_path.find('.');
    const std::string_view part = key_path.substr(0, dot);
    if (!at->is_object()) return nullptr;
    auto it = at->find(part);
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string_view::npos) return at;
    key_path.remove_prefix(dot + 1);
  }
}

namespace {

std::optional<float> number_f32(const qj::Value& v) {
  if (v.is_number_unsigned()) return static_cast<float>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<int64_t>());
  if (v.is_number_float()) return static_cast<float>(v.get<double>());
  if (v.is_string()) return parse_decimal_f32(v.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

float read_param_f32(const qj::Value& parameters, std::string_view key_path, float fallback) {
  const qj::Value* v = find_param(parameters, key_path);
  if (v == nullptr) return fallback;
  return number_f32(*v).value_or(fallback);
}

std::string read_param_string(const qj::Value& parameters, std::string_view key_path,
                              std::string_view fallback) {
  const qj::Value* v = find_param(parameters, key_path);
  if (v == nullptr || !v->is_string()) return std::string(fallback);
  return v->get<std::string>();
}

uint32_t read_param_u32(const qj::Value& parameters, std::string_view key_path,
                        uint32_t fallback) {
  const qj::Value* v = find_param(parameters, key_path);
  if (v == nullptr) return fallback;
  const std::optional<float> f = number_f32(*v);
  if (!f) return fallback;
  // NaN and negative values become 0, and halves round away from zero, so 2.5 gives 3.
  float x = std::isnan(*f) ? 0.0f : std::max(*f, 0.0f);
  x = std::round(x);
  // 2^32 is exact as a float and the next float below it is 4294967040, so the cast that follows
  // stays in range.
  if (x >= 4294967296.0f) return 4294967295u;
  return static_cast<uint32_t>(x);
}

SceneMesh& make_scene_mesh_unique(SharedSceneMesh& handle) {
  // An empty handle receives a new empty mesh, so there is always a mesh to return.
  if (!handle) handle = std::make_shared<SceneMesh>();
  if (handle.use_count() != 1) handle = std::make_shared<SceneMesh>(*handle);
  // Every shared mesh is created as a non-const SceneMesh, and this handle is its sole holder.
  return const_cast<SceneMesh&>(*handle);
}

// Slots 0, 0, 2, 0 give the runs (0, 2, 0), (2, 1, 2) and (3, 1, 0): equal slots that are not
// neighbours stay apart.
std::vector<MaterialRange> group_material_runs(std::span<const uint32_t> slots) {
  std::vector<MaterialRange> runs;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!runs.empty() && runs.back().material_slot == slots[i]) {
      ++runs.back().triangle_count;
    } else {
      runs.push_back({i, 1, slots[i]});
    }
  }
  return runs;
}

uint64_t scene_mesh_size(const SceneMesh& m) {
  return 12 * (m.positions.capacity() + m.normals.capacity()) + 8 * m.uvs.capacity() +
         16 * (m.tangents.capacity() + m.colors.capacity()) +
         24 * (m.triangles.capacity() + m.material_ranges.capacity());
}

namespace {

// The unit tangent orthogonal to `n` closest to `t`, or the reference-axis tangent when `t`
// has (almost) nothing left after removing its normal part.
Vec3 orthonormal_tangent(const Vec3& n, const Vec3& t) {
  const Vec3 ortho = sub(t, scale(n, dot(n, t)));
  const float len = length(ortho);
  if (len <= 0.00001f) {
    // The y axis is the reference unless the normal lies within about 26 degrees of it; then x is
    // used, since the cross product of nearly parallel vectors would be close to zero.
    const Vec3 h = std::fabs(n[1]) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    return normalize_or_zero(cross(h, n));
  }
  return scale(ortho, 1.0f / len);
}

// Sums the texture directions of the triangles around each vertex, then makes the sum orthogonal
// to the normal. Needs normals and uvs with one entry per position.
void derive_tangents(SceneMesh& mesh) {
  const size_t n = mesh.positions.size();
  std::vector<Vec3> ts(n, Vec3{0, 0, 0});
  std::vector<Vec3> bs(n, Vec3{0, 0, 0});
  for (const Triangle& tri : mesh.triangles) {
    if (tri[0] >= n || tri[1] >= n || tri[2] >= n) continue;
    const Vec3& p0 = mesh.positions[tri[0]];
    const Vec2& uv0 = mesh.uvs[tri[0]];
    const Vec3 e1 = sub(mesh.positions[tri[1]], p0);
    const Vec3 e2 = sub(mesh.positions[tri[2]], p0);
    const Vec2 d1{mesh.uvs[tri[1]][0] - uv0[0], mesh.uvs[tri[1]][1] - uv0[1]};
    const Vec2 d2{mesh.uvs[tri[2]][0] - uv0[0], mesh.uvs[tri[2]][1] - uv0[1]};
    const float det = d1[0] * d2[1] - d1[1] * d2[0];
    // A triangle without area in texture space has no usable direction and would divide by almost
    // zero.
    if (std::fabs(det) <= 0.0000001f) continue;
    const float r = 1.0f / det;
    const Vec3 t = scale(sub(scale(e1, d2[1]), scale(e2, d1[1])), r);
    const Vec3 b = scale(sub(scale(e2, d1[0]), scale(e1, d2[0])), r);
    for (uint64_t i : tri) {
      ts[i] = add(ts[i], t);
      bs[i] = add(bs[i], b);
    }
  }
  mesh.tangents.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Vec3 nn = normalize_or_zero(mesh.normals[i]);
    const Vec3 t = orthonormal_tangent(nn, ts[i]);
    // The handedness tells mirrored texture coordinates apart: with normal +z, tangent +x and a
    // summed bitangent of -y, the cross product is +y, the dot product is negative and w is -1.
    const float w = dot(cross(nn, t), bs[i]) < 0.0f ? -1.0f : 1.0f;
    mesh.tangents[i] = {t[0], t[1], t[2], w};
  }
}

}  // namespace

void finalize_scene_mesh(SceneMesh& mesh) {
  const size_t n = mesh.positions.size();
  if (n == 0) {
    mesh.normals.clear();
    mesh.uvs.clear();
    mesh.tangents.clear();
    mesh.colors.clear();
    mesh.material_ranges.clear();
    mesh.bounds.reset();
    return;
  }
  MeshBounds box{mesh.positions[0], mesh.positions[0]};
  for (const Vec3& p : mesh.positions) {
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(p[a])) continue;
      // The box starts from the first position, so a coordinate there that is not finite is
      // replaced by the first finite one on that axis.
      box.min[a] = std::isfinite(box.min[a]) ? std::min(box.min[a], p[a]) : p[a];
      box.max[a] = std::isfinite(box.max[a]) ? std::max(box.max[a], p[a]) : p[a];
    }
  }
  mesh.bounds = box;

  if (mesh.uvs.size() != n) {
    // Projects along the shortest axis: a becomes the longest and b the second longest. Extents
    // (1, 3, 2) first swap to a = 1, b = 0, then z replaces b, so u follows y and v follows z.
    const Vec3 e = sub(box.max, box.min);
    int a = 0;
    int b = 1;
    if (e[1] > e[0]) std::swap(a, b);
    if (e[2] > e[b]) {
      if (e[2] > e[a]) {
        b = a;
        a = 2;
      } else {
        b = 2;
      }
    }
    mesh.uvs.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const Vec3& p = mesh.positions[i];
      // The lower limit on the extent keeps a flat axis from dividing by zero.
      mesh.uvs[i] = {(p[a] - box.min[a]) / std::max(e[a], 0.000001f),
                     1.0f - (p[b] - box.min[b]) / std::max(e[b], 0.000001f)};
    }
  }
  if (mesh.colors.size() != n) mesh.colors.assign(n, Vec4{1, 1, 1, 1});

  // Tangents mean nothing without normals to be orthogonal to, so they are dropped along with a
  // missing normal list.
  if (mesh.normals.size() != n) {
    mesh.tangents.clear();
  } else if (mesh.tangents.size() != n) {
    derive_tangents(mesh);
  } else {
    for (size_t i = 0; i < n; ++i) {
      Vec4& t = mesh.tangents[i];
      const Vec3 o = orthonormal_tangent(normalize_or_zero(mesh.normals[i]), {t[0], t[1], t[2]});
      t = {o[0], o[1], o[2], std::signbit(t[3]) ? -1.0f : 1.0f};
    }
  }

  const uint64_t count = mesh.triangles.size();
  // Painting a slot per triangle resolves gaps and overlaps: uncovered triangles keep slot 0 and a
  // later range wins over an earlier one.
  std::vector<uint32_t> slots(count, 0);
  for (const MaterialRange& r : mesh.material_ranges) {
    // The sum saturates instead of wrapping round, and the loop clips it to the triangle count.
    const uint64_t end = r.first_triangle > UINT64_MAX - r.triangle_count
                             ? UINT64_MAX
                             : r.first_triangle + r.triangle_count;
    for (uint64_t t = r.first_triangle; t < std::min(end, count); ++t) slots[t] = r.material_slot;
  }
  mesh.material_ranges = group_material_runs(slots);
}

}  // namespace quorvane::effects::scene3d
