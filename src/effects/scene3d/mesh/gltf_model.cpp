/*
 * Builds a whole glTF model as a shared, read-only template of nodes, parents, materials and
 * primitives. build_gltf_template_model looks in the template cache and on a miss runs
 * build_gltf_scene_meshes, which orders the nodes, checks the total size, decodes each primitive
 * through read_primitive and then measures the rest pose. Decoded index lists have a cache of
 * their own. Both caches are keyed from the document's content hash, and a call without a hash
 * goes past them. Errors are returned as strings, and the first one abandons the model.
 */
#include "effects/scene3d/mesh/gltf_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/sip_hasher.h"
#include "effects/scene3d/mesh/mesh_math.h"

namespace quorvane::effects::scene3d {

namespace {

using Err = std::unexpected<std::string>;

std::optional<float> json_f32(const qj::Value* v) {
  if (v == nullptr) return std::nullopt;
  // The unsigned test comes first so that a value above the int64_t range is converted from its
  // unsigned form.
  if (v->is_number_unsigned()) return float(v->get<uint64_t>());
  if (v->is_number_integer()) return float(v->get<int64_t>());
  if (v->is_number_float()) return float(v->get<double>());
  return std::nullopt;
}

// Suits offsets, lengths and counts, where 0 is a fair reading of an absent member. Where absence
// means something else, as with bufferView or byteStride, the callers use json_index directly.
uint64_t index_or_zero(const qj::Value& object, std::string_view key) {
  return json_index(json_member(object, key)).value_or(0);
}

// The first `n` entries of an array of at least `n` entries (non-numbers read 0), or none.
template <size_t N>
std::optional<std::array<float, N>> fixed_floats(const qj::Value* v) {
  // A short array is refused as a whole, so a two-entry translation leaves the node's default in
  // place instead of being half applied.
  if (v == nullptr || !v->is_array() || v->size() < N) return std::nullopt;
  std::array<float, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = json_f32(&(*v)[i]).value_or(0.0f);
  return out;
}

std::vector<float> float_list(const qj::Value* v) {
  std::vector<float> out;
  if (v == nullptr || !v->is_array()) return out;
  // A non-number still takes a place in the list, so the entries after it keep their positions.
  for (const qj::Value& e : *v) out.push_back(json_f32(&e).value_or(0.0f));
  return out;
}

// Returns true on overflow, and out then holds the wrapped value, so callers must leave before
// using it. a and b are copies, which lets out be the same variable as one of the arguments.
bool add_overflows(uint64_t a, uint64_t b, uint64_t& out) { return __builtin_add_overflow(a, b, &out); }

}  // namespace

// ---- index lists ----------------------------------------------------------------------

std::expected<IndexList, std::string> read_gltf_index_accessor(const qj::Value& root,
                                                               std::span<const uint8_t> buffer,
                                                               uint64_t index) {
  // Decoding takes up to two passes: dense values from the bufferView, or zeros when there is
  // none, and then the sparse entries written over them.
  auto components = gltf_accessor_element_size(root, index);
  if (!components) return Err(components.error());
  if (*components != 1) return Err("GLTF indices must use a SCALAR accessor");
  const qj::Value* accessor = json_element(json_member(root, "accessors"), index);
  if (accessor == nullptr) return Err(fmt::format("GLTF accessor {} is missing", index));
  const uint64_t count = index_or_zero(*accessor, "count");
  const uint64_t type = index_or_zero(*accessor, "componentType");
  // Size 0 marks an unsupported type and is refused on the next line, so size is 1, 2 or 4 from
  // there on.
  const uint32_t size = type == 5121 ? 1 : type == 5123 ? 2 : type == 5125 ? 4 : 0;
  if (size == 0) return Err("GLTF index component type is unsupported");
  const std::string label = fmt::format("index accessor {}", index);
  // Must come before the IndexList is allocated, since count is whatever the document says. Once
  // it passes, it also bounds the sparse count, which may not exceed it.
  if (auto n = checked_gltf_accessor_len(count, 1, 4, label); !n) return Err(n.error());
  struct Source {
    uint64_t start, stride;
  };
  // Stays empty for an accessor without a bufferView; the list then keeps the zeros it is created
  // with.
  std::optional<Source> source;
  if (auto view_index = json_index(json_member(*accessor, "bufferView"))) {
    auto view = gltf_buffer_view(root, *view_index);
    if (!view) return Err(view.error());
    uint64_t stride = size;
    if (auto s = json_index(json_member(**view, "byteStride"))) {
      stride = *s;
      // Also refuses an explicit byteStride of 0; only an absent one means tightly packed here.
      if (stride < size) return Err(fmt::format("GLTF accessor {} has an invalid stride", index));
    }
    uint64_t view_end = 0, start = 0;
    if (add_overflows(index_or_zero(**view, "byteOffset"), index_or_zero(**view, "byteLength"), view_end)) {
      return Err(fmt::format("GLTF accessor {} view range overflowed", index));
    }
    // start is an offset into the whole buffer, not into the view, so the end computed from it is
    // compared with the view's end in the buffer as well.
    if (add_overflows(index_or_zero(**view, "byteOffset"), index_or_zero(*accessor, "byteOffset"), start)) {
      return Err(fmt::format("GLTF accessor {} offset overflowed", index));
    }
    auto end = gltf_accessor_byte_range(start, count, stride, size, label);
    if (!end) return Err(end.error());
    // The view must lie in the buffer and the accessor in the view. For a view at 64 of length 12
    // and an accessor offset of 4, start is 68 and view_end 76: four tightly packed 2-byte indices
    // end at 76 and fit, while five end at 78 and are refused.
    if (buffer.size() < view_end || view_end < *end) {
      return Err(fmt::format("GLTF accessor {} is truncated", index));
    }
    source = Source{start, stride};
  }
  IndexList out(count, 0);
  if (source) {
    for (uint64_t i = 0; i < count; ++i) {
      auto v = read_gltf_index(buffer, source->start + i * source->stride, type);
      if (!v) return Err(v.error());
      out[i] = *v;
    }
  }
  // Runs after the dense pass because its entries replace values already in place.
  if (const qj::Value* sparse = json_member(*accessor, "sparse")) {
    const uint64_t sparse_count = index_or_zero(*sparse, "count");
    if (sparse_count > count) return Err("GLTF sparse index count exceeds accessor count");
    static const qj::Value empty = qj::Value::object();
    const qj::Value* indices = json_member(*sparse, "indices");
    // An empty object takes the place of an absent "indices" member, so that there is an object to
    // bind the reference to.
    auto positions = read_gltf_sparse_indices(root, buffer, indices ? *indices : empty, sparse_count);
    if (!positions) return Err(positions.error());
    const qj::Value* values = json_member(*sparse, "values");
    auto values_view = json_index(values != nullptr ? json_member(*values, "bufferView") : nullptr);
    // Past this check values is known to be non-null, which the offset computation below relies
    // on.
    if (!values_view) return Err("GLTF sparse index values are missing their bufferView");
    auto view = gltf_buffer_view(root, *values_view);
    if (!view) return Err(view.error());
    uint64_t offset = 0;
    if (add_overflows(index_or_zero(**view, "byteOffset"), index_or_zero(*values, "byteOffset"), offset)) {
      return Err("GLTF sparse index values offset overflowed");
    }
    for (uint64_t k = 0; k < sparse_count; ++k) {
      const uint64_t p = (*positions)[k];
      // Has to precede the write to out[p], because p comes from the document.
      if (p >= count) return Err("GLTF sparse index is out of range");
      uint64_t at = 0;
      // Sparse values are tightly packed. With 2-byte indices and offset 100, entry k = 3 is read
      // at 3 * 2 + 100 = 106 and stored at the fourth listed position.
      if (__builtin_mul_overflow(k, uint64_t(size), &at)) return Err("GLTF sparse index stride overflowed");
      if (add_overflows(at, offset, at)) return Err("GLTF sparse index offset overflowed");
      auto v = read_gltf_index(buffer, at, type);
      if (!v) return Err(v.error());
      out[p] = *v;
    }
  }
  return out;
}

FirstUseLruCache<IndexList>& gltf_index_cache_slot() {
  // constinit makes the compiler insist on constant initialisation, so the slot is ready before
  // any dynamic initialiser that might reach for it.
  static constinit FirstUseLruCache<IndexList> slot;
  return slot;
}

BudgetLruCache<IndexList>& gltf_index_cache() {
  return gltf_index_cache_slot().get();
}

std::expected<std::shared_ptr<const IndexList>, std::string> read_cached_gltf_indices(
    const qj::Value& root, std::span<const uint8_t> buffer, uint64_t index,
    const std::optional<ContentHash>& hash) {
  uint64_t key = 0;
  if (hash) {
    // The key joins the document's content hash with the accessor index, so primitives that share
    // an accessor, and equal documents loaded again, get the same decoded list.
    key = gltf_accessor_cache_hash(*hash, index, 1);
    if (auto hit = gltf_index_cache().lookup(key)) return hit;
  }
  auto decoded = read_gltf_index_accessor(root, buffer, index);
  if (!decoded) return Err(decoded.error());
  // The cached list and the returned one are the same const object; a caller that wants to change
  // indices must copy them, as read_primitive does.
  auto shared = std::make_shared<const IndexList>(std::move(*decoded));
  // A longer list is still returned but not cached. At the 4 bytes per index charged here, the
  // largest cached list costs 268435456 bytes.
  if (hash && shared->size() <= 67108864) {
    gltf_index_cache().insert(key, shared, 4 * uint64_t(shared->size()));
  }
  return shared;
}

std::vector<Triangle> triangles_from_index_list(std::span<const uint64_t> idx) {
  std::vector<Triangle> out;
  // Takes indices in threes and drops an incomplete tail: eight indices give two triangles.
  for (size_t i = 0; i + 2 < idx.size(); i += 3) out.push_back({idx[i], idx[i + 1], idx[i + 2]});
  return out;
}

std::vector<Triangle> triangle_strip_triangles(std::span<const uint64_t> idx) {
  std::vector<Triangle> out;
  for (size_t i = 2; i < idx.size(); ++i) {
    // Each odd step swaps the first two corners, because the winding in a strip alternates. The
    // strip 0, 1, 2, 3 gives (0,1,2) and (2,1,3), which face the same way.
    const Triangle t = i % 2 == 0 ? Triangle{idx[i - 2], idx[i - 1], idx[i]}
                                  : Triangle{idx[i - 1], idx[i - 2], idx[i]};
    // Drops a triangle whose middle corner repeats a neighbour. The parity comes from i and not
    // from the number of triangles kept, so a skipped one doesn't flip those after it: 0, 0, 1, 2
    // drops (0,0,1) and keeps (1,0,2).
    if (t[1] == t[0] || t[1] == t[2]) continue;
    out.push_back(t);
  }
  return out;
}

std::vector<Triangle> triangle_fan_triangles(std::span<const uint64_t> idx) {
  std::vector<Triangle> out;
  // All triangles share the first index: 0, 1, 2, 3 gives (0,1,2) and (0,2,3). idx[0] is read only
  // when there are at least three indices.
  for (size_t k = 2; k < idx.size(); ++k) out.push_back({idx[0], idx[k - 1], idx[k]});
  return out;
}

// Expects positions and triangles to be set already, since replacement normals are computed from
// them. Normals are kept only if there is one per position.
void finish_scene_mesh(SceneMesh& mesh) {
  const size_t n = mesh.positions.size();
  if (n > 0 && mesh.normals.size() != n) {
    std::vector<Vec3> sums(n, Vec3{0, 0, 0});
    for (const Triangle& t : mesh.triangles) {
      // A triangle with a corner beyond the positions is left out of the sums, as reading or
      // adding at that index would leave the arrays.
      if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
      const Vec3& p0 = mesh.positions[t[0]];
      // The cross product is not normalised, so its length is twice the triangle's area and larger
      // faces weigh more in the average. Corners (0,0,0), (2,0,0), (0,2,0) give (0,0,4) for an
      // area of 2.
      const Vec3 face = cross(sub(mesh.positions[t[1]], p0), sub(mesh.positions[t[2]], p0));
      for (uint64_t i : t) sums[i] = add(sums[i], face);
    }
    // A vertex that no triangle uses still has a zero sum, which plain normalising would divide by
    // zero.
    for (Vec3& s : sums) s = normalize_or_zero(s);
    mesh.normals = std::move(sums);
  }
  // Runs for meshes with their own normals too, and after the normals are settled.
  finalize_scene_mesh(mesh);
}

// ---- materials -------------------------------------------------------------------------

namespace {

float srgb_encode(float v) {
  // NaN needs its own test because std::max(v, 0.0f) would return it unchanged. There is no upper
  // clamp, so colours brighter than 1 stay above 1.
  v = std::isnan(v) ? 0.0f : std::max(v, 0.0f);
  // The linear branch handles the darkest values: 0.002 becomes about 0.0258, while 0.5 takes the
  // power branch to about 0.735.
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

}  // namespace

void read_gltf_material(const qj::Value& root, std::optional<uint64_t> index,
                        MeshItemMaterial& m, MeshItemMaterialMaps& maps) {
  // Both outputs are reset first, so a reused structure carries nothing over from an earlier
  // material, even on the early return.
  m = MeshItemMaterial{};
  maps = MeshItemMaterialMaps{};
  const qj::Value* material = index ? json_element(json_member(root, "materials"), *index) : nullptr;
  if (material == nullptr) return;  // the no-material values, alpha code -3
  static const qj::Value empty = qj::Value::object();
  // An entry that is not an object is read as an empty material. It ends with the defaults below
  // and alpha code -2, not with the no-material values.
  if (!material->is_object()) material = &empty;
  const qj::Value* pbr = json_member(*material, "pbrMetallicRoughness");
  if (pbr == nullptr || !pbr->is_object()) pbr = &empty;
  const qj::Value* base = json_member(*pbr, "baseColorFactor");
  // The fallback applies to each component separately, unlike fixed_floats: a baseColorFactor of
  // [0.5] gives linear red 0.5, with green and blue 1.
  auto entry = [](const qj::Value* array, size_t i, float fallback) {
    return json_f32(json_element(array, i)).value_or(fallback);
  };
  for (int c = 0; c < 3; ++c) m.baseColor[c] = srgb_encode(entry(base, c, 1.0f));
  // Alpha is a coverage value and not a colour, so it is clamped but not sRGB encoded.
  m.baseColor[3] = std::clamp(entry(base, 3, 1.0f), 0.0f, 1.0f);
  const qj::Value* emissive = json_member(*material, "emissiveFactor");
  bool any_emissive = false;
  for (int c = 0; c < 3; ++c) {
    // The emissive test uses the factor as read, before encoding.
    const float e = entry(emissive, c, 0.0f);
    any_emissive = any_emissive || e > 0.0f;
    m.emissiveColor[c] = srgb_encode(e);
  }
  const qj::Value* extras = json_pointer(*material, {"extras", "quorvane"});
  if (extras != nullptr && !extras->is_object()) extras = nullptr;
  // Fallbacks pass through the same clamps as values from the document. An ior of 3 is stored as
  // 2.5, one of 0.5 as 1, and an absent one as 1.5.
  auto number_at = [&](std::initializer_list<std::string_view> path, float fallback) {
    return json_f32(json_pointer(*material, path)).value_or(fallback);
  };
  m.transmission = std::clamp(number_at({"extensions", "KHR_materials_transmission", "transmissionFactor"}, 0.0f), 0.0f, 1.0f);
  m.ior = std::clamp(number_at({"extensions", "KHR_materials_ior", "ior"}, 1.5f), 1.0f, 2.5f);
  m.thickness = std::max(number_at({"extensions", "KHR_materials_volume", "thicknessFactor"}, 0.0f), 0.0f);
  const float distance = number_at({"extensions", "KHR_materials_volume", "attenuationDistance"}, 20.0f);
  // Keeps the distance above zero: 0 or a negative number from the document becomes 0.001.
  m.attenuationDistance = distance > 0.001f ? distance : 0.001f;
  const qj::Value* attenuation = json_pointer(*material, {"extensions", "KHR_materials_volume", "attenuationColor"});
  for (int c = 0; c < 3; ++c) m.attenuationColor[c] = entry(attenuation, c, 1.0f);
  m.normalMapStrength = std::clamp(number_at({"normalTexture", "scale"}, 1.0f), 0.0f, 2.0f);
  m.emissiveStrength = std::max(number_at({"extensions", "KHR_materials_emissive_strength", "emissiveStrength"}, 1.0f), 0.0f);
  auto extra_id = [&](std::string_view key) -> std::optional<std::string> {
    const qj::Value* v = extras != nullptr ? json_member(*extras, key) : nullptr;
    // An empty id counts as no map, the same as an absent or non-string one, so callers only have
    // to test the optional.
    if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
  };
  maps.baseColorMapAssetId = extra_id("baseColorAssetId");
  maps.normalMapAssetId = extra_id("normalAssetId");
  maps.ormMapAssetId = extra_id("ormAssetId");
  maps.emissiveMapAssetId = extra_id("emissiveAssetId");
  // Has to follow the reading of the map ids. Without a positive emissive factor or an emissive
  // map, the strength becomes 0 even if the extension asks for 5.
  if (!any_emissive && !maps.emissiveMapAssetId) m.emissiveStrength = 0.0f;
  m.roughness = json_f32(json_member(*pbr, "roughnessFactor")).value_or(1.0f);
  m.metallic = json_f32(json_member(*pbr, "metallicFactor")).value_or(1.0f);
  const qj::Value* mode = json_member(*material, "alphaMode");
  const std::string mode_text = mode != nullptr && mode->is_string() ? mode->get<std::string>() : "";
  // Only an explicit OPAQUE overrides the alpha of the base colour factor. A material with no
  // alphaMode keeps that alpha, though both end with code -2 below.
  if (mode_text == "OPAQUE") m.baseColor[3] = 1.0f;
  // One float carries both mode and cutoff: -1 for blending, -2 for opaque or an unrecognised
  // mode, and for masking the cutoff itself, 0.5 if none is given.
  if (mode_text == "BLEND") {
    m.alphaModeCutoff = -1.0f;
  } else if (mode_text == "MASK") {
    m.alphaModeCutoff = json_f32(json_member(*material, "alphaCutoff")).value_or(0.5f);
  } else {
    m.alphaModeCutoff = -2.0f;
  }
}

// ---- template --------------------------------------------------------------------------

namespace {

std::expected<std::vector<Vec4>, std::string> read_vec4(const qj::Value& root, std::span<const uint8_t> buffer,
                                                        uint64_t index, std::string_view name,
                                                        const std::optional<ContentHash>& hash) {
  auto floats = load_gltf_accessor_cached(root, buffer, index, hash);
  if (!floats) return Err(floats.error());
  auto components = gltf_accessor_element_size(root, index);
  if (!components) return Err(components.error());
  // Must be checked before the floats are grouped in fours: 12 floats are three VEC4 elements but
  // also four VEC3 ones. Joint numbers pass through here as well and are held as floats.
  if (*components != 4) return Err(fmt::format("GLTF {} must be VEC4", name));
  std::vector<Vec4> out((*floats)->size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    for (int c = 0; c < 4; ++c) out[i][c] = (**floats)[4 * i + c];
  }
  return out;
}

GltfNode read_node(const qj::Value& node) {
  GltfNode n;
  n.weights = float_list(json_member(node, "weights"));
  if (auto r = fixed_floats<4>(json_member(node, "rotation"))) {
    const float len = std::sqrt((*r)[0] * (*r)[0] + (*r)[1] * (*r)[1] + (*r)[2] * (*r)[2] + (*r)[3] * (*r)[3]);
    // The floor avoids a division by zero: an all-zero rotation stays all zero, while (0,0,0,2)
    // becomes (0,0,0,1).
    const float d = std::max(len, 1e-6f);
    n.rotation = {(*r)[0] / d, (*r)[1] / d, (*r)[2] / d, (*r)[3] / d};
  }
  // Translation, rotation and scale are still read when a matrix is present; has_matrix tells the
  // user of the node that there is one.
  if (auto m = fixed_floats<16>(json_member(node, "matrix"))) {
    n.has_matrix = true;
    n.matrix = *m;
  }
  if (auto t = fixed_floats<3>(json_member(node, "translation"))) n.translation = *t;
  if (auto s = fixed_floats<3>(json_member(node, "scale"))) n.scale = *s;
  return n;
}

std::expected<void, std::string> read_primitive(const qj::Value& root, std::span<const uint8_t> buffer,
                                                const std::optional<ContentHash>& hash,
                                                const qj::Value& prim, uint64_t node_index,
                                                const std::vector<float>& weights,
                                                std::optional<uint64_t> skin_index,
                                                GltfPrimitive& out) {
  // Positions are read before the other attributes because their count decides which of those are
  // kept. An attribute that fails to decode is an error here, while one with the wrong count is
  // dropped. On an error out may be half filled, and the caller discards it.
  const std::optional<uint64_t> material = json_index(json_member(prim, "material"));
  read_gltf_material(root, material, out.material, out.material_maps);
  // 0xFFFFFFFF is kept for "no material", so a real index is capped one below it and can't be
  // mistaken for it.
  out.material_slot = material ? uint32_t(std::min<uint64_t>(*material, 0xFFFFFFFEu)) : 0xFFFFFFFFu;
  out.node = node_index;
  out.default_weights = weights;
  const qj::Value* attributes = json_member(prim, "attributes");
  if (attributes == nullptr || !attributes->is_object()) return Err("GLTF primitive has no attributes");
  const auto position = json_index(json_member(*attributes, "POSITION"));
  if (!position) return Err("GLTF primitive has no POSITION accessor");
  auto positions = read_gltf_vec3_accessor(root, buffer, *position, "POSITION", hash);
  if (!positions) return Err(positions.error());
  SceneMesh& mesh = out.mesh;
  mesh.positions = std::move(*positions);
  const size_t n = mesh.positions.size();
  if (auto a = json_index(json_member(*attributes, "NORMAL"))) {
    auto normals = read_gltf_vec3_accessor(root, buffer, *a, "NORMAL", hash);
    if (!normals) return Err(normals.error());
    // Dropped normals are not lost for good: finish_scene_mesh computes new ones from the
    // triangles.
    if (normals->size() == n) mesh.normals = std::move(*normals);
  }
  if (auto a = json_index(json_member(*attributes, "TEXCOORD_0"))) {
    auto floats = load_gltf_accessor_cached(root, buffer, *a, hash);
    if (!floats) return Err(floats.error());
    auto components = gltf_accessor_element_size(root, *a);
    if (!components) return Err(components.error());
    if (*components != 2) return Err("GLTF TEXCOORD_0 must be VEC2");
    // Two floats make one coordinate, so the float count is halved before it is compared with the
    // vertex count.
    if ((*floats)->size() / 2 == n) {
      mesh.uvs.resize(n);
      for (size_t i = 0; i < n; ++i) mesh.uvs[i] = {(**floats)[2 * i], (**floats)[2 * i + 1]};
    }
  }
  if (auto a = json_index(json_member(*attributes, "TANGENT"))) {
    auto tangents = read_vec4(root, buffer, *a, "TANGENT", hash);
    if (!tangents) return Err(tangents.error());
    if (tangents->size() == n) mesh.tangents = std::move(*tangents);
  }
  if (auto a = json_index(json_member(*attributes, "COLOR_0"))) {
    auto floats = load_gltf_accessor_cached(root, buffer, *a, hash);
    if (!floats) return Err(floats.error());
    auto components = gltf_accessor_element_size(root, *a);
    if (!components) return Err(components.error());
    if (*components != 3 && *components != 4) return Err("GLTF COLOR_0 must be VEC3 or VEC4");
    const size_t k = *components;
    if ((*floats)->size() / k == n) {
      mesh.colors.resize(n);
      for (size_t i = 0; i < n; ++i) {
        // Three-component colours get alpha 1. With k = 3, vertex 2 takes floats 6, 7 and 8.
        for (size_t c = 0; c < 4; ++c) mesh.colors[i][c] = c < k ? (**floats)[k * i + c] : 1.0f;
      }
    }
  }
  if (const qj::Value* targets = json_member(prim, "targets"); targets != nullptr && targets->is_array()) {
    for (const qj::Value& t : *targets) {
      GltfMorphTarget target;
      if (t.is_object()) {
        if (auto a = json_index(json_member(t, "POSITION"))) {
          auto d = read_gltf_vec3_accessor(root, buffer, *a, "morph POSITION", hash);
          if (!d) return Err(d.error());
          target.position_deltas = std::move(*d);
        }
        if (auto a = json_index(json_member(t, "NORMAL"))) {
          auto d = read_gltf_vec3_accessor(root, buffer, *a, "morph NORMAL", hash);
          if (!d) return Err(d.error());
          target.normal_deltas = std::move(*d);
        }
      }
      // Pushed even if it holds no deltas, or is not an object, so that target number i still
      // lines up with morph weight number i.
      out.morph_targets.push_back(std::move(target));
    }
  }
  // Joint attributes are read only for a node that names a skin; otherwise they are ignored and
  // out.skin stays unset.
  if (skin_index) {
    GltfSkin skin;
    if (auto a = json_index(json_member(*attributes, "JOINTS_0"))) {
      auto j = read_vec4(root, buffer, *a, "JOINTS_0", hash);
      if (!j) return Err(j.error());
      skin.joints = std::move(*j);
    }
    if (auto a = json_index(json_member(*attributes, "WEIGHTS_0"))) {
      auto w = read_vec4(root, buffer, *a, "WEIGHTS_0", hash);
      if (!w) return Err(w.error());
      skin.weights = std::move(*w);
    }
    const qj::Value* entry = json_element(json_member(root, "skins"), *skin_index);
    if (entry == nullptr) return Err(fmt::format("GLTF skin {} is missing", *skin_index));
    if (entry->is_object()) {
      if (const qj::Value* joints = json_member(*entry, "joints"); joints != nullptr && joints->is_array()) {
        for (const qj::Value& j : *joints) {
          if (auto v = json_index(&j)) skin.joint_nodes.push_back(*v);
        }
      }
      if (auto a = json_index(json_member(*entry, "inverseBindMatrices"))) {
        auto floats = load_gltf_accessor_cached(root, buffer, *a, hash);
        if (!floats) return Err(floats.error());
        auto components = gltf_accessor_element_size(root, *a);
        if (!components) return Err(components.error());
        if (*components != 16) return Err("GLTF inverse bind matrices must be MAT4");
        // Cuts the flat float list into matrices of 16, keeping the order of the elements as
        // stored; 32 floats give two matrices.
        for (size_t i = 0; i + 16 <= (*floats)->size(); i += 16) {
          Mat4 m;
          std::copy_n((*floats)->begin() + i, 16, m.begin());
          skin.inverse_bind_matrices.push_back(m);
        }
      } else {
        // Without matrices each joint gets the identity. This depends on joint_nodes having been
        // filled just above.
        skin.inverse_bind_matrices.assign(skin.joint_nodes.size(), kIdentity4);
      }
    }
    out.skin = std::move(skin);
  }
  std::vector<uint64_t> indices;
  if (auto a = json_index(json_member(prim, "indices"))) {
    auto list = read_cached_gltf_indices(root, buffer, *a, hash);
    if (!list) return Err(list.error());
    // Copies out of the shared cached list, widening to the 64-bit indices the triangle builders
    // take.
    indices.assign((*list)->begin(), (*list)->end());
  } else {
    indices.resize(n);
    // Vertices without an index list are numbered in order, so lists, strips and fans all go
    // through the same builders.
    for (size_t i = 0; i < n; ++i) indices[i] = i;
  }
  // An absent mode means a triangle list. Points and lines are not skipped: such a primitive fails
  // the whole model.
  const uint64_t mode = json_index(json_member(prim, "mode")).value_or(4);
  if (mode == 4) {
    mesh.triangles = triangles_from_index_list(indices);
  } else if (mode == 5) {
    mesh.triangles = triangle_strip_triangles(indices);
  } else if (mode == 6) {
    mesh.triangles = triangle_fan_triangles(indices);
  } else {
    return Err(fmt::format("GLTF primitive mode {} is not a triangle, triangle-strip, or triangle-fan", mode));
  }
  // The range needs the final triangle count, so it is set after the builder has dropped leftovers
  // and repeated corners.
  mesh.material_ranges = {{0, mesh.triangles.size(), out.material_slot}};
  finish_scene_mesh(mesh);
  return {};
}

// Primitives, morph targets and skins may share accessors, and an accessor without a buffer
// view is zeros of any length up to the decoded limit, so a document of a few hundred bytes
// can name that many elements for every primitive it lists, and each primitive keeps its own
// copy (of the mesh's morph weights too). The model as a whole holds at most what one
// accessor at the limit holds of each kind of data it keeps: positions, indices, morph
// target deltas and weights, joints, joint weights and joint matrices. Counted from the
// accessors' counts before anything is decoded; malformed entries are left to the reading,
// which reports them.
std::expected<void, std::string> check_gltf_model_size(const qj::Value& root,
                                                       const qj::Value& meshes,
                                                       const qj::Value* nodes,
                                                       std::span<const uint64_t> order) {
  const qj::Value* accessors = json_member(root, "accessors");
  const auto count_of = [accessors](std::optional<uint64_t> index) -> uint64_t {
    const qj::Value* accessor = index ? json_element(accessors, *index) : nullptr;
    return accessor != nullptr ? index_or_zero(*accessor, "count") : 0;
  };
  // One running total per kind of data. add stops at the largest uint64_t instead of wrapping, so
  // several huge counts can't sum to a small number that passes the limit.
  struct Total {
    uint64_t elements = 0;
    uint64_t components;
    std::string_view label;
    void add(uint64_t v) {
      elements = v > std::numeric_limits<uint64_t>::max() - elements
                     ? std::numeric_limits<uint64_t>::max()
                     : elements + v;
    }
  };
  Total positions{0, 3, "model POSITION data"}, indices{0, 1, "model index data"};
  Total targets{0, 3, "model morph target data"}, joints{0, 4, "model JOINTS_0 data"};
  Total weights{0, 4, "model WEIGHTS_0 data"}, matrices{0, 16, "model joint matrix data"};
  Total morph_weights{0, 1, "model morph weight data"};
  // Visits nodes, not meshes, so a mesh used by two nodes counts twice, as each node gets its own
  // decoded copy. nodes may be null, but order is then empty and it is never dereferenced.
  for (uint64_t i : order) {
    const qj::Value& node = (*nodes)[i];
    const auto mesh_index = json_index(json_member(node, "mesh"));
    const qj::Value* mesh = mesh_index ? json_element(&meshes, *mesh_index) : nullptr;
    const qj::Value* prims = mesh != nullptr ? json_member(*mesh, "primitives") : nullptr;
    if (prims == nullptr || !prims->is_array()) continue;
    const auto skin_index = json_index(json_member(node, "skin"));
    const qj::Value* skin =
        skin_index ? json_element(json_member(root, "skins"), *skin_index) : nullptr;
    const qj::Value* node_weights = json_member(node, "weights");
    // Must choose the same weights as build_gltf_scene_meshes: the node's own array if it has one,
    // otherwise the mesh's.
    if (node_weights == nullptr || !node_weights->is_array())
      node_weights = json_member(*mesh, "weights");
    const uint64_t weight_count =
        node_weights != nullptr && node_weights->is_array() ? node_weights->size() : 0;
    uint64_t skin_matrices = 0;
    if (skin != nullptr) {
      const qj::Value* list = json_member(*skin, "joints");
      skin_matrices =
          std::max<uint64_t>(list != nullptr && list->is_array() ? list->size() : 0,
                             count_of(json_index(json_member(*skin, "inverseBindMatrices"))));
    }
    for (const qj::Value& prim : *prims) {
      const qj::Value* attributes = json_member(prim, "attributes");
      const auto attribute = [&](std::string_view name) {
        return attributes != nullptr ? count_of(json_index(json_member(*attributes, name))) : 0;
      };
      const uint64_t n = attribute("POSITION");
      positions.add(n);
      // Added for each primitive, since each stores its own default_weights.
      morph_weights.add(weight_count);
      const std::optional<uint64_t> list = json_index(json_member(prim, "indices"));
      // Without an index list read_primitive generates one index per vertex, so the position count
      // is used.
      indices.add(list ? count_of(list) : n);
      if (const qj::Value* t = json_member(prim, "targets"); t != nullptr && t->is_array()) {
        for (const qj::Value& target : *t) {
          targets.add(count_of(json_index(json_member(target, "POSITION"))));
          targets.add(count_of(json_index(json_member(target, "NORMAL"))));
        }
      }
      if (skin_index) {
        joints.add(attribute("JOINTS_0"));
        weights.add(attribute("WEIGHTS_0"));
        matrices.add(skin_matrices);
      }
    }
  }
  for (const Total* t :
       {&positions, &indices, &targets, &morph_weights, &joints, &weights, &matrices}) {
    // Each total is checked as though it were a single accessor of 4-byte components, with the
    // label naming the kind of data that went over.
    if (auto ok = checked_gltf_accessor_len(t->elements, t->components, 4, t->label); !ok) {
      return Err(ok.error());
    }
  }
  return {};
}

MeshNormalisation normalisation_of(const std::vector<MaterialMesh>& meshes) {
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  bool any = false;
  for (const MaterialMesh& m : meshes) {
    for (const Vec3& p : m.mesh->positions) {
      for (int a = 0; a < 3; ++a) {
        // Tested per component, so one infinite or NaN coordinate doesn't discard the other two or
        // spoil the bounds.
        if (!std::isfinite(p[a])) continue;
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
        any = true;
      }
    }
  }
  if (!any) return {};
  for (int a = 0; a < 3; ++a) {
    // An axis without a finite value still has lo at plus infinity and hi at minus infinity; it is
    // set to 0 so that the extent stays finite.
    if (lo[a] > hi[a]) lo[a] = hi[a] = 0.0f;
  }
  // The longest side is scaled to 1.25 and the centre moved to the origin. A box from (0,0,0) to
  // (5,2,1) has centre (2.5, 1, 0.5) and factor 0.25. For a single point the floor of 1e-4 holds
  // the factor at 12500.
  const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  return {{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f},
          1.25f / std::max(extent, 1e-4f)};
}

}  // namespace

// Works in a fixed order: nodes and parents, visiting order, size check, primitives, and last the
// normalisation, which needs all the others. Nodes outside the chosen scene are still stored, so
// indices in the document stay valid, but they contribute no primitives.
std::expected<GltfTemplateModel, std::string> build_gltf_scene_meshes(
    const qj::Value& root, std::span<const uint8_t> buffer, const std::optional<ContentHash>& hash) {
  const qj::Value* meshes = json_member(root, "meshes");
  if (meshes == nullptr || !meshes->is_array()) return Err("GLTF has no meshes");
  GltfTemplateModel model;
  model.content_hash = hash;
  const qj::Value* nodes_json = json_member(root, "nodes");
  const size_t node_count = nodes_json != nullptr && nodes_json->is_array() ? nodes_json->size() : 0;
  model.nodes.reserve(node_count);
  model.parents.assign(node_count, std::nullopt);
  for (size_t i = 0; i < node_count; ++i) model.nodes.push_back(read_node((*nodes_json)[i]));
  for (size_t i = 0; i < node_count; ++i) {
    const qj::Value* children = json_member((*nodes_json)[i], "children");
    if (children == nullptr || !children->is_array()) continue;
    for (const qj::Value& c : *children) {
      // If several nodes list the same child, the one with the highest index ends up as its
      // parent. Nodes that no one lists keep nullopt.
      if (auto ci = json_index(&c); ci && *ci < node_count) model.parents[*ci] = i;
    }
  }
  std::vector<uint64_t> stack;
  // An absent scene number means scene 0. If that scene has no node array, all nodes serve as
  // starting points.
  const uint64_t scene = json_index(json_member(root, "scene")).value_or(0);
  const qj::Value* scene_nodes = nullptr;
  if (const qj::Value* s = json_element(json_member(root, "scenes"), scene); s != nullptr && s->is_object()) {
    scene_nodes = json_member(*s, "nodes");
    if (scene_nodes != nullptr && !scene_nodes->is_array()) scene_nodes = nullptr;
  }
  if (scene_nodes != nullptr) {
    for (const qj::Value& r : *scene_nodes) {
      if (auto ri = json_index(&r)) stack.push_back(*ri);
    }
  } else {
    for (size_t i = 0; i < node_count; ++i) stack.push_back(i);
  }
  std::vector<bool> visited(node_count, false);
  std::vector<uint64_t> order;
  // Walks depth first with its own stack, so a deep tree can't exhaust the call stack. The last
  // node pushed is visited first: roots 0 and 1, with 2 a child of 1, give the order 1, 2, 0.
  while (!stack.empty()) {
    const uint64_t i = stack.back();
    stack.pop_back();
    // Roots and children are pushed unchecked, so the range test belongs here. The visited flag
    // ends cycles and gives a node reached by two routes a single place in order.
    if (i >= node_count || visited[i]) continue;
    visited[i] = true;
    order.push_back(i);
    const qj::Value* children = json_member((*nodes_json)[i], "children");
    if (children == nullptr || !children->is_array()) continue;
    for (const qj::Value& c : *children) {
      if (auto ci = json_index(&c)) stack.push_back(*ci);
    }
  }
  // Has to stand before the loop below, which is where accessors are decoded and memory is taken.
  if (auto within = check_gltf_model_size(root, *meshes, nodes_json, order); !within) {
    return Err(within.error());
  }
  for (uint64_t i : order) {
    const qj::Value& node = (*nodes_json)[i];
    const auto mesh_index = json_index(json_member(node, "mesh"));
    // A node without a mesh is normal, such as a joint or a group, and is skipped; one that names
    // a mesh the document lacks is an error.
    if (!mesh_index) continue;
    if (*mesh_index >= meshes->size()) return Err(fmt::format("GLTF node references missing mesh {}", *mesh_index));
    const qj::Value& mesh = (*meshes)[*mesh_index];
    const qj::Value* node_weights = json_member(node, "weights");
    const std::vector<float> weights =
        node_weights != nullptr && node_weights->is_array() ? float_list(node_weights)
                                                             : float_list(json_member(mesh, "weights"));
    const std::optional<uint64_t> skin = json_index(json_member(node, "skin"));
    const qj::Value* prims = json_member(mesh, "primitives");
    if (prims == nullptr || !prims->is_array()) return Err(fmt::format("GLTF mesh {} has no primitives", *mesh_index));
    for (const qj::Value& prim : *prims) {
      GltfPrimitive p;
      if (!prim.is_object()) return Err("GLTF primitive has no attributes");
      if (auto r = read_primitive(root, buffer, hash, prim, i, weights, skin, p); !r) return Err(r.error());
      model.primitives.push_back(std::move(p));
    }
  }
  if (model.primitives.empty()) return Err("GLTF has no renderable triangle primitives");
  // Poses the primitives with the template's own nodes, so the bounds describe the placed model
  // and not the separate meshes.
  auto rest = walk_gltf_node_tree(model, model.nodes);
  if (!rest) return Err(rest.error());
  model.normalisation = normalisation_of(*rest);
  return model;
}

FirstUseLruCache<GltfTemplateModel>& gltf_template_cache_slot() {
  static constinit FirstUseLruCache<GltfTemplateModel> slot;
  return slot;
}

BudgetLruCache<GltfTemplateModel>& gltf_template_cache() {
  return gltf_template_cache_slot().get();
}

// Estimates the bytes a template holds, as its cost in the cache. The sum saturates, so a huge
// model can't wrap round to a small cost.
uint64_t gltf_template_cost(const GltfTemplateModel& m) {
  uint64_t total = 0;
  auto add = [&total](uint64_t v) { total = total > UINT64_MAX - v ? UINT64_MAX : total + v; };
  add(136 * uint64_t(m.nodes.size()));
  add(16 * uint64_t(m.parents.size()));
  for (const GltfNode& n : m.nodes) add(4 * uint64_t(n.weights.size()));
  for (const GltfPrimitive& p : m.primitives) {
    const SceneMesh& s = p.mesh;
    // Charges 12 bytes per Vec3, 8 per Vec2, 16 per Vec4 and 24 per triangle or range. A mesh of
    // 24 positions, normals and uvs with 12 triangles and one range costs 576 + 192 + 312 = 1080.
    add(12 * (s.positions.size() + s.normals.size()) + 8 * s.uvs.size() +
        16 * (s.tangents.size() + s.colors.size()) + 24 * (s.triangles.size() + s.material_ranges.size()));
    for (const GltfMorphTarget& t : p.morph_targets) add(12 * (t.position_deltas.size() + t.normal_deltas.size()));
    add(4 * uint64_t(p.default_weights.size()));
    if (p.skin) {
      add(16 * (p.skin->joints.size() + p.skin->weights.size()) + 8 * p.skin->joint_nodes.size() +
          64 * p.skin->inverse_bind_matrices.size());
    }
  }
  return total;
}

std::expected<SharedGltfTemplate, std::string> build_gltf_template_model(
    const qj::Value& root, std::span<const uint8_t> buffer, const std::optional<ContentHash>& hash) {
  uint64_t key = 0;
  if (hash) {
    base::SipHasher h;
    // The text is part of the key, so templates stored under a different text get different keys.
    h.write_text("gltf-model-template-v1");
    h.write_u64(32);
    h.write(hash->data(), hash->size());
    key = h.finish();
    if (SharedGltfTemplate hit = gltf_template_cache().lookup(key)) {
      // The key is only 64 bits, so two documents could share one. The full content hash settles
      // it, and a mismatch falls through to a fresh build.
      if (hit->content_hash && *hit->content_hash == *hash) return hit;
    }
  }
  auto built = build_gltf_scene_meshes(root, buffer, hash);
  if (!built) return Err(built.error());
  auto shared = std::make_shared<const GltfTemplateModel>(std::move(*built));
  // The cost is measured on the finished template, and the cache and the caller then share that
  // one const object.
  if (hash) gltf_template_cache().insert(key, shared, gltf_template_cost(*shared));
  return shared;
}

void recentre_material_meshes(std::vector<MaterialMesh>& meshes, Vec3 c, float f) {
  for (MaterialMesh& m : meshes) {
    // The mesh may be shared with others through its pointer, so a private copy is secured before
    // its positions are written.
    SceneMesh& mesh = make_scene_mesh_unique(m.mesh);
    // With centre (2.5, 1, 0.5) and factor 0.25, the corner (5, 2, 1) moves to (0.625, 0.25,
    // 0.125). Normals need no change, since a shift and an even positive scale leave directions as
    // they were.
    for (Vec3& p : mesh.positions) p = {(p[0] - c[0]) * f, (p[1] - c[1]) * f, (p[2] - c[2]) * f};
  }
}

MeshItemMaterialMaps material_map_asset_ref(const MeshItemMaterialMaps& maps) { return maps; }

}  // namespace quorvane::effects::scene3d
