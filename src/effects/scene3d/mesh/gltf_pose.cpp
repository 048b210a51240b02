/*
 * Samples one animation clip onto a copy of a template's nodes, then bakes the result into meshes
 * in model space. The clip's data size is checked before any accessor is decoded, since the
 * samplers decide how much gets loaded. Channels then overwrite node weights or transforms, and
 * the walk over the node tree resolves a world matrix per node before it touches a primitive. Each
 * primitive is copied, morphed, and moved either by its node or by its skin's joints. The template
 * itself is only read, so one instance can serve many poses.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/scene3d/mesh/gltf_model.h"
#include "effects/scene3d/mesh/mesh_math.h"

namespace quorvane::effects::scene3d {

namespace {

using Err = std::unexpected<std::string>;
constexpr std::string_view kCycle = "GLTF node hierarchy contains a cycle";

struct Mat3 {
  float m[9];  // column-major
};

Mat3 upper3(const Mat4& a) {
  return {{a[0], a[1], a[2], a[4], a[5], a[6], a[8], a[9], a[10]}};
}
Vec3 mul3(const Mat3& a, const Vec3& v) {
  return {a.m[0] * v[0] + a.m[3] * v[1] + a.m[6] * v[2], a.m[1] * v[0] + a.m[4] * v[1] + a.m[7] * v[2],
          a.m[2] * v[0] + a.m[5] * v[1] + a.m[8] * v[2]};
}
// Inverse transpose of the upper 3 x 3, or the 3 x 3 itself when it is (nearly) singular.
Mat3 normal_matrix(const Mat4& a) {
  const Mat3 u = upper3(a);
  // Element (row r, column c) lives at m[c * 3 + r].
  const auto e = [&u](int r, int c) { return u.m[c * 3 + r]; };
  // cof[r][c]: the cofactor of element (r, c).
  float cof[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Picks the two rows other than r, in ascending order: 1, 2 for r = 0, then 0, 2, then 0, 1.
      // The columns work the same way, and the checkerboard sign below relies on this order.
      const int r0 = r == 0 ? 1 : 0, r1 = r == 2 ? 1 : 2;
      const int c0 = c == 0 ? 1 : 0, c1 = c == 2 ? 1 : 2;
      const float minor = e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0);
      cof[r][c] = (r + c) % 2 == 0 ? minor : -minor;
    }
  }
  const float det = e(0, 0) * cof[0][0] + e(0, 1) * cof[0][1] + e(0, 2) * cof[0][2];
  // Written as a negated comparison so that a NaN determinant also takes the fallback instead of
  // spreading through the division.
  if (!(std::fabs(det) > 0.000001f)) return u;
  // The inverse transpose holds cofactor(r, c) / det at (r, c).
  const float k = 1.0f / det;
  Mat3 out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[c * 3 + r] = cof[r][c] * k;
  }
  return out;
}

Vec3 transform_point(const Mat4& a, const Vec3& p) {
  const float x = a[0] * p[0] + a[4] * p[1] + a[8] * p[2] + a[12];
  const float y = a[1] * p[0] + a[5] * p[1] + a[9] * p[2] + a[13];
  const float z = a[2] * p[0] + a[6] * p[1] + a[10] * p[2] + a[14];
  const float w = a[3] * p[0] + a[7] * p[1] + a[11] * p[2] + a[15];
  // An affine matrix gives w = 1 and the division changes nothing. It matters only for a matrix
  // with a projective bottom row, and a w close to zero leaves the point undivided rather than
  // sending it to infinity.
  if (std::fabs(w) > 0.000001f) return {x / w, y / w, z / w};
  return {x, y, z};
}

// Memo shared by the `world_matrix` calls of one pose. Both vectors have one entry per node.
// `in_progress` marks the nodes on the chain being climbed, so meeting a marked node again means
// the parents form a loop.
struct WorldTable {
  std::vector<std::optional<Mat4>> world;
  std::vector<bool> in_progress;
};

// Climbs from the node to a root or to the nearest ancestor already resolved, then multiplies back
// down, filling the table on the way. Each node is therefore computed once per table. `node` must
// be a valid index, while a parent index out of range makes its child a root.
std::expected<Mat4, std::string> world_matrix(uint64_t node, std::span<const GltfNode> nodes,
                                              std::span<const std::optional<uint64_t>> parents,
                                              WorldTable& table) {
  // An explicit chain instead of recursion: deep hierarchies cannot exhaust the stack.
  std::vector<uint64_t> chain;
  uint64_t at = node;
  while (true) {
    if (table.world[at]) break;
    if (table.in_progress[at]) {
      for (uint64_t c : chain) table.in_progress[c] = false;
      return Err(std::string(kCycle));
    }
    table.in_progress[at] = true;
    chain.push_back(at);
    const std::optional<uint64_t> parent = at < parents.size() ? parents[at] : std::nullopt;
    if (!parent || *parent >= nodes.size()) break;
    at = *parent;
  }
  // Goes from the topmost ancestor down, because each product reads the parent's finished matrix.
  // With parents 2 -> 1 -> 0 the chain is {2, 1, 0} and the matrices are filled for 0, then 1,
  // then 2.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const uint64_t i = *it;
    const Mat4 local = gltf_node_local_matrix(nodes[i]);
    const std::optional<uint64_t> parent = i < parents.size() ? parents[i] : std::nullopt;
    table.world[i] = parent && *parent < nodes.size() ? mul_mat4(*table.world[*parent], local) : local;
    table.in_progress[i] = false;
  }
  return *table.world[node];
}

uint64_t index_or_default(const qj::Value& object, std::string_view key) {
  return json_index(json_member(object, key)).value_or(0);
}

float item_time(const qj::Value& parameters) {
  return read_param_f32(parameters, "animationTime", 0.0f);
}

// Each sampler of a clip may name an accessor of its own, and an accessor without a buffer
// view is zeros of any count up to the decoded limit, so a few kilobytes of JSON could have
// every pose decode gigabytes one accessor after the other. The accessors a clip reads hold
// at most what one accessor at the limit holds, counted before anything is decoded; an
// accessor shared by samplers counts once, and malformed entries are left to the reading.
std::expected<void, std::string> check_gltf_clip_size(const qj::Value& root,
                                                      const qj::Value& samplers) {
  const qj::Value* accessors = json_member(root, "accessors");
  std::vector<uint64_t> read;
  for (const qj::Value& sampler : samplers) {
    if (!sampler.is_object()) continue;
    // Uses the same default of 0 as the loading in `pose_gltf_template`, so a sampler that lacks
    // an entry is counted with the accessor that will be read for it.
    read.push_back(index_or_default(sampler, "input"));
    read.push_back(index_or_default(sampler, "output"));
  }
  std::ranges::sort(read);
  read.erase(std::ranges::unique(read).begin(), read.end());
  uint64_t elements = 0;
  for (uint64_t index : read) {
    const qj::Value* accessor = json_element(accessors, index);
    auto components = gltf_accessor_element_size(root, index);
    if (accessor == nullptr || !components) continue;
    uint64_t n = 0;
    if (__builtin_mul_overflow(index_or_default(*accessor, "count"), uint64_t{*components}, &n) ||
        __builtin_add_overflow(elements, n, &elements)) {
      // Saturates, because a wrapped sum could look small and pass the limit check below.
      elements = std::numeric_limits<uint64_t>::max();
      break;
    }
  }
  if (auto ok = checked_gltf_accessor_len(elements, 1, 4, "animation clip data"); !ok) {
    return Err(ok.error());
  }
  return {};
}

}  // namespace

// Returns a * b, which applies b first and then a; swapping the arguments changes the result.
// Parent matrices and joint world matrices therefore go on the left.
Mat4 mul_mat4(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
      r[c * 4 + row] = s;
    }
  }
  return r;
}

// An explicit matrix wins over the separate fields; otherwise the result is translation * rotation
// * scale. The quaternion is normalised first, and an all-zero one ends up as no rotation because
// of the floor on its length. A quarter turn about z, (0, 0, 0.707, 0.707), gives a first column
// of (0, 1, 0), so x maps to y.
Mat4 gltf_node_local_matrix(const GltfNode& n) {
  if (n.has_matrix) return n.matrix;
  const Vec4& q0 = n.rotation;
  const float len = std::max(std::sqrt(q0[0] * q0[0] + q0[1] * q0[1] + q0[2] * q0[2] + q0[3] * q0[3]), 0.000001f);
  const float x = q0[0] / len, y = q0[1] / len, z = q0[2] / len, w = q0[3] / len;
  const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                      2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                      2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  const Vec3& s = n.scale;
  const Vec3& t = n.translation;
  return {r[0] * s[0], r[1] * s[0], r[2] * s[0], 0, r[3] * s[1], r[4] * s[1], r[5] * s[1], 0,
          r[6] * s[2], r[7] * s[2], r[8] * s[2], 0, t[0],        t[1],        t[2],        1};
}

// Returns n values at time t, held at the first or last key outside the key range. Values missing
// from a short `values` read as 0, or as the earlier key's value when the later key is missing, so
// no read goes out of bounds.
std::vector<float> sample_gltf_sampler(std::span<const float> times, std::span<const float> values,
                                       size_t n, std::string_view interpolation, float t) {
  std::vector<float> out(n, 0.0f);
  if (times.empty()) return out;
  const size_t k = times.size();
  size_t d = 0, e = 0;
  if (k == 1 || std::isnan(t) || t <= times[0]) {
    d = e = 0;
  } else if (t >= times[k - 1]) {
    d = e = k - 1;
  } else {
    // Finds the first key after t, so a time exactly on a key starts a segment there. With keys 0,
    // 1, 2 and t = 1, e is 2 and d is 1, and STEP already returns the value of key 1.
    e = size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    // Key times that are not ascending (or NaN) can send the search past either end.
    e = std::clamp<size_t>(e, 1, k - 1);
    d = e - 1;
  }
  // The floor keeps the division finite when two keys share a time. With keys at 1 and 3 and t =
  // 1.5, dt is 2 and s is 0.25.
  const float dt = std::max(times[e] - times[d], 0.000001f);
  const float s = d != e ? std::clamp((t - times[d]) / dt, 0.0f, 1.0f) : 0.0f;
  auto at = [&](size_t i) -> std::optional<float> {
    if (i < values.size()) return values[i];
    return std::nullopt;
  };
  for (size_t j = 0; j < n; ++j) {
    if (interpolation == "CUBICSPLINE") {
      // CUBICSPLINE stores three groups of n values per key: in-tangent, value, out-tangent. For n
      // = 3 and key 1, the value starts at 3 * 4 = 12. A segment uses the out-tangent of its first
      // key and the in-tangent of its second, both multiplied by dt since they are rates per unit
      // of time.
      const float vd = at(n * (3 * d + 1) + j).value_or(0.0f);
      const float bd = at(n * (3 * d + 2) + j).value_or(0.0f);
      const float ve = at(n * (3 * e + 1) + j).value_or(vd);
      const float ae = at(n * (3 * e) + j).value_or(0.0f);
      const float s2 = s * s, s3 = s2 * s;
      out[j] = vd * (2 * s3 - 3 * s2 + 1) + bd * dt * (s3 - 2 * s2 + s) + ve * (3 * s2 - 2 * s3) +
               ae * dt * (s3 - s2);
    } else if (interpolation == "STEP") {
      out[j] = at(n * d + j).value_or(0.0f);
    } else {
      const float vd = at(n * d + j).value_or(0.0f);
      const float ve = at(n * e + j).value_or(vd);
      out[j] = vd + (ve - vd) * s;
    }
  }
  return out;
}

std::expected<std::vector<MaterialMesh>, std::string> pose_gltf_template(
    const GltfTemplateModel& model, const qj::Value& root, std::span<const uint8_t> buffer,
    const qj::Value& parameters) {
  std::vector<GltfNode> posed = model.nodes;
  const qj::Value* animations = json_member(root, "animations");
  if (animations != nullptr && animations->is_array() && !animations->empty()) {
    // A clip number past the end selects the last clip: 7 with three clips gives index 2. The
    // array is known to be non-empty here, so the subtraction cannot wrap.
    const uint64_t clip_index =
        std::min<uint64_t>(read_param_u32(parameters, "animationClip", 0), animations->size() - 1);
    const qj::Value& clip = (*animations)[clip_index];
    static const qj::Value empty = qj::Value::array();
    const qj::Value* samplers = json_member(clip, "samplers");
    if (samplers == nullptr || !samplers->is_array()) samplers = &empty;
    const qj::Value* channels = json_member(clip, "channels");
    if (channels == nullptr || !channels->is_array()) channels = &empty;
    const std::optional<ContentHash>& hash = model.content_hash;
    if (auto within = check_gltf_clip_size(root, *samplers); !within) return Err(within.error());

    // The clip lasts until the latest key of all its samplers, so shorter channels hold their last
    // value until the whole clip repeats.
    float duration = 0.0f;
    for (const qj::Value& sampler : *samplers) {
      auto input = json_index(json_member(sampler, "input"));
      if (!sampler.is_object() || !input) continue;
      auto times = load_gltf_accessor_cached(root, buffer, *input, hash);
      if (!times) return Err(times.error());
      for (float v : **times) {
        if (!std::isnan(v)) duration = std::max(duration, v);
      }
    }
    float t = item_time(parameters);
    t = std::isnan(t) ? 0.0f : std::max(t, 0.0f);
    const qj::Value* loop = json_member(parameters, "animationLoop");
    // Looping is the default; only an explicit boolean false turns it off.
    const bool looping = !(loop != nullptr && loop->is_boolean() && !loop->get<bool>());
    if (duration > 0.0f && looping) {
      // With a duration of 2, time 5 becomes 1 and time 2 wraps to 0, whereas without looping both
      // would hold at 2. An infinite time turns into NaN here, which the sampler treats as the
      // first key.
      t = std::fmod(t, duration);
    } else {
      t = std::min(t, duration);
    }

    for (const qj::Value& channel : *channels) {
      const auto sampler_index = json_index(json_member(channel, "sampler"));
      const auto node = json_index(json_pointer(channel, {"target", "node"}));
      if (!sampler_index || *sampler_index >= samplers->size() || !node || *node >= posed.size()) continue;
      const qj::Value* path_value = json_pointer(channel, {"target", "path"});
      const std::string path = path_value != nullptr && path_value->is_string() ? path_value->get<std::string>() : "";
      const qj::Value& sampler = (*samplers)[*sampler_index];
      auto input = load_gltf_accessor_cached(root, buffer, index_or_default(sampler, "input"), hash);
      if (!input) return Err(input.error());
      // Sampling without keys would return zeros and, for a scale, collapse the node, so the node
      // keeps its rest value.
      if ((*input)->empty()) continue;
      auto output = load_gltf_accessor_cached(root, buffer, index_or_default(sampler, "output"), hash);
      if (!output) return Err(output.error());
      const qj::Value* interp_value = json_member(sampler, "interpolation");
      const std::string interpolation =
          interp_value != nullptr && interp_value->is_string() ? interp_value->get<std::string>() : "LINEAR";
      size_t n = 0;
      if (path == "translation" || path == "scale") {
        n = 3;
      } else if (path == "rotation") {
        n = 4;
      } else if (path == "weights") {
        const size_t m = interpolation == "CUBICSPLINE" ? 3 : 1;
        // The number of morph weights is not stored in the channel, so it follows from the sizes:
        // 6 output values over 2 linear keys means 3 weights per key.
        n = std::max<size_t>(1, (*output)->size() / std::max<size_t>(1, (*input)->size() * m));
      } else {
        continue;
      }
      const std::vector<float> v = sample_gltf_sampler(**input, **output, n, interpolation, t);
      GltfNode& target = posed[*node];
      if (path == "weights") {
        target.weights = v;
      } else if (path == "rotation") {
        if (v.size() < 4) continue;
        const float len = std::max(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]), 0.000001f);
        target.rotation = {v[0] / len, v[1] / len, v[2] / len, v[3] / len};
        // Without this, `gltf_node_local_matrix` would return the stored matrix and ignore the
        // sampled value.
        target.has_matrix = false;
      } else {
        if (v.size() < 3) continue;
        (path == "translation" ? target.translation : target.scale) = {v[0], v[1], v[2]};
        target.has_matrix = false;
      }
    }
  }
  return walk_gltf_node_tree(model, posed);
}

// `posed` must keep the order of the template's nodes, since parents, primitives and joints refer
// to them by index.
std::expected<std::vector<MaterialMesh>, std::string> walk_gltf_node_tree(
    const GltfTemplateModel& model, std::span<const GltfNode> posed) {
  WorldTable table{std::vector<std::optional<Mat4>>(posed.size()), std::vector<bool>(posed.size(), false)};
  // Resolves every node up front, so a cycle fails the pose even where no primitive hangs on it.
  for (uint64_t i = 0; i < posed.size(); ++i) {
    if (auto w = world_matrix(i, posed, model.parents, table); !w) return Err(w.error());
  }
  auto world_of = [&](uint64_t i) { return i < table.world.size() && table.world[i] ? *table.world[i] : kIdentity4; };

  std::vector<MaterialMesh> out;
  out.reserve(model.primitives.size());
  for (const GltfPrimitive& prim : model.primitives) {
    // A deep copy of the template's mesh, because the steps below edit its vertices in place.
    auto mesh = std::make_shared<SceneMesh>(prim.mesh);
    const bool node_valid = prim.node < posed.size();
    // Node weights, animated or from the document, replace the primitive's defaults as a whole
    // list; the two are never mixed per target.
    const std::vector<float>& weights =
        node_valid && !posed[prim.node].weights.empty() ? posed[prim.node].weights : prim.default_weights;
    for (size_t ti = 0; ti < prim.morph_targets.size(); ++ti) {
      const float w = ti < weights.size() ? weights[ti] : 0.0f;
      if (!(std::fabs(w) > 0.000001f)) continue;
      const GltfMorphTarget& target = prim.morph_targets[ti];
      const size_t np = std::min(mesh->positions.size(), target.position_deltas.size());
      for (size_t i = 0; i < np; ++i) mesh->positions[i] = add(mesh->positions[i], scale(target.position_deltas[i], w));
      if (!mesh->normals.empty() && !target.normal_deltas.empty()) {
        const size_t nn = std::min(mesh->normals.size(), target.normal_deltas.size());
        for (size_t i = 0; i < nn; ++i) {
          mesh->normals[i] = normalize_or_zero(add(mesh->normals[i], scale(target.normal_deltas[i], w)));
        }
      }
    }
    // Morphing has to come before this step, as the deltas are in the mesh's local space.
    if (!prim.skin) {
      const Mat4 m = node_valid ? world_of(prim.node) : kIdentity4;
      const Mat3 m3 = upper3(m);
      const Mat3 nm = normal_matrix(m);
      for (Vec3& p : mesh->positions) p = transform_point(m, p);
      for (Vec3& n : mesh->normals) n = normalize_or_zero(mul3(nm, n));
      for (Vec4& t : mesh->tangents) {
        // Tangents lie along the surface, so they use the plain linear part rather than the normal
        // matrix. The fourth component is a sign, not a direction, and is carried over unchanged.
        const Vec3 d = normalize_or_zero(mul3(m3, {t[0], t[1], t[2]}));
        t = {d[0], d[1], d[2], t[3]};
      }
    } else {
      const GltfSkin& skin = *prim.skin;
      std::vector<Mat4> joints(skin.joint_nodes.size());
      for (size_t s = 0; s < joints.size(); ++s) {
        const Mat4 world = world_of(skin.joint_nodes[s]);
        const Mat4 inverse_bind = s < skin.inverse_bind_matrices.size() ? skin.inverse_bind_matrices[s] : kIdentity4;
        // The inverse bind matrix takes a vertex into the joint's space and the world matrix takes
        // it to the posed place. For a joint bound at x = 2 and now at x = 5, a vertex at x = 3
        // goes to 1 and then to 6. The world matrix of the primitive's own node plays no part for
        // skinned meshes.
        joints[s] = mul_mat4(world, inverse_bind);
      }
      std::vector<Mat3> joint_normals(joints.size());
      std::vector<Mat3> joint_linear(joints.size());
      for (size_t s = 0; s < joints.size(); ++s) {
        joint_normals[s] = normal_matrix(joints[s]);
        joint_linear[s] = upper3(joints[s]);
      }
      static const Mat3 identity3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
      const bool has_normals = mesh->normals.size() == mesh->positions.size();
      const bool has_tangents = mesh->tangents.size() == mesh->positions.size();
      for (size_t v = 0; v < mesh->positions.size(); ++v) {
        // A vertex beyond the weight list follows one joint fully, and beyond the joint list that
        // is slot 0.
        Vec4 w = v < skin.weights.size() ? skin.weights[v] : Vec4{1, 0, 0, 0};
        const Vec4 slots = v < skin.joints.size() ? skin.joints[v] : Vec4{0, 0, 0, 0};
        float sum = 0.0f;
        for (float& x : w) {
          x = std::max(x, 0.0f);
          sum += x;
        }
        // Makes the weights add up to 1, so the blend neither shrinks nor enlarges the mesh: (2,
        // 1, 1, 0) becomes (0.5, 0.25, 0.25, 0).
        for (float& x : w) x /= std::max(sum, 0.000001f);
        Vec3 p{0, 0, 0}, n{0, 0, 0}, t{0, 0, 0};
        const Vec3 p0 = mesh->positions[v];
        for (int k = 0; k < 4; ++k) {
          if (!(w[k] > 0.0f)) continue;
          const float slot_f = std::max(std::round(slots[k]), 0.0f);
          // Slots past the joint list (huge or infinite values included) use the identity.
          const bool known = !std::isnan(slot_f) && slot_f < float(joints.size());
          // The cast comes after the range test, because converting a NaN or an out-of-range float
          // to an integer is undefined.
          const size_t slot = known ? size_t(slot_f) : 0;
          p = add(p, scale(known ? transform_point(joints[slot], p0) : p0, w[k]));
          if (has_normals) {
            const Vec3 jn = known ? mul3(joint_normals[slot], mesh->normals[v]) : mul3(identity3, mesh->normals[v]);
            // Normalised before weighting, so a joint's scale does not give its normal more
            // influence than its weight.
            n = add(n, scale(normalize_or_zero(jn), w[k]));
          }
          if (has_tangents) {
            const Vec4& t0 = mesh->tangents[v];
            const Vec3 jt = known ? mul3(joint_linear[slot], {t0[0], t0[1], t0[2]}) : Vec3{t0[0], t0[1], t0[2]};
            t = add(t, scale(jt, w[k]));
          }
        }
        mesh->positions[v] = p;
        if (has_normals) mesh->normals[v] = normalize_or_zero(n);
        if (has_tangents) {
          const Vec3 d = normalize_or_zero(t);
          mesh->tangents[v] = {d[0], d[1], d[2], mesh->tangents[v][3]};
        }
      }
    }
    // The copied bounds describe the unposed vertices and no longer fit.
    mesh->bounds.reset();
    out.push_back(MaterialMesh{material_map_asset_ref(prim.material_maps), prim.material,
                               std::move(mesh), prim.material_slot});
  }
  return out;
}

}  // namespace quorvane::effects::scene3d
