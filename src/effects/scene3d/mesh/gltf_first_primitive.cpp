/*
 * Turns the accessors of a parsed glTF document into typed vertex arrays and assembles one mesh
 * from them. A read first goes through read_gltf_vertex_attribute, which resolves the accessor and
 * its bufferView into a byte slice, then through read_components or read_gltf_indices, which check
 * the layout against that slice before decoding an element. Failures travel back as error strings.
 * read_gltf_first_primitive passes on those from positions and indices but drops an optional
 * attribute that can't be read. Nothing is kept between calls.
 */
#include "effects/scene3d/mesh/gltf_first_primitive.h"

#include <bit>

#include <fmt/format.h>

#include "effects/scene3d/mesh/gltf_model.h"
#include "effects/scene3d/mesh/mesh_math.h"

namespace quorvane::effects::scene3d {

namespace {

using Err = std::unexpected<std::string>;

// An absent member and one that is not a usable index both read as 0, so callers can't tell them
// apart. For byteStride, 0 then stands for tightly packed.
uint64_t member_or_zero(const qj::Value& o, std::string_view key) {
  return json_index(json_member(o, key)).value_or(0);
}

// count x k components of `size` bytes each, read as floats (normalising integers).
template <size_t K>
std::expected<std::vector<std::array<float, K>>, std::string> read_components(const GltfAccessorView& v,
                                                                              std::string_view name) {
  const uint32_t size = gltf_component_size(v.component_type);
  if (size == 0) return Err(fmt::format("GLTF {} component type is unsupported", name));
  // Plain integers are refused because the result is float data; only normalised integers have a
  // defined float meaning here.
  if (v.component_type != 5126 && !v.normalized) {
    return Err(fmt::format("GLTF {} integer components must be normalized", name));
  }
  // For three 4-byte floats an element is 12 bytes. With no stride given, elements follow each
  // other every 12 bytes; an interleaved stride of 32 leaves 20 bytes of other data between them.
  const uint64_t element = K * size;
  const uint64_t stride = v.stride != 0 ? v.stride : element;
  if (stride < element) return Err(fmt::format("GLTF {} accessor stride is too small", name));
  // Bounds the decoded size, K floats of 4 bytes per element, before the allocation below trusts a
  // count taken from the document.
  if (auto n = checked_gltf_accessor_len(v.count, K, 4, name); !n) return Err(n.error());
  // The range starts at 0, not at the accessor's offset, because v.bytes already begins at the
  // accessor.
  auto end = gltf_accessor_byte_range(0, v.count, stride, element, name);
  if (!end) return Err(end.error());
  if (*end > v.bytes.size()) return Err(fmt::format("GLTF {} accessor is truncated", name));
  std::vector<std::array<float, K>> out;
  // resize can throw bad_alloc or length_error. Both derive from std::exception, so a failed
  // allocation becomes an error string like the other failures.
  try {
    out.resize(v.count);
  } catch (const std::exception&) {
    return Err(fmt::format("GLTF {} allocation is too large", name));
  }
  for (uint64_t e = 0; e < v.count; ++e) {
    for (size_t c = 0; c < K; ++c) {
      // With stride 16 and 4-byte components, component 1 of element 2 is read at 2 * 16 + 1 * 4 =
      // 36.
      auto f = read_gltf_accessor_f32(v.bytes, e * stride + c * size, v.component_type, v.normalized);
      if (!f) return Err(f.error());
      out[e][c] = *f;
    }
  }
  return out;
}

// K and type must agree, such as 3 with "VEC3": the string is checked against the document, but
// nothing ties it to K.
template <size_t K>
std::expected<std::vector<std::array<float, K>>, std::string> read_typed(const qj::Value& root,
                                                                         std::span<const uint8_t> buffer,
                                                                         uint64_t accessor, std::string_view name,
                                                                         std::string_view type) {
  auto v = read_gltf_vertex_attribute(root, buffer, accessor);
  if (!v) return Err(v.error());
  if (v->type != type) return Err(fmt::format("GLTF {} must be {}", name, type));
  return read_components<K>(*v, name);
}

}  // namespace

// The returned bytes are a span into buffer, not a copy, so buffer must outlive the view. Type,
// component type, count and stride are only collected here; each caller has to check them before
// decoding.
std::expected<GltfAccessorView, std::string> read_gltf_vertex_attribute(const qj::Value& root,
                                                                        std::span<const uint8_t> buffer,
                                                                        uint64_t index) {
  const qj::Value* accessor = json_element(json_member(root, "accessors"), index);
  if (accessor == nullptr) return Err(fmt::format("GLTF accessor {} missing", index));
  const auto view_index = json_index(json_member(*accessor, "bufferView"));
  // An accessor without a usable bufferView index stops here, whereas read_gltf_index_accessor in
  // gltf_model.cpp reads such an accessor as zeros.
  if (!accessor->is_object() || !view_index) return Err(std::string("GLTF sparse accessors are not supported"));
  const qj::Value* view = json_element(json_member(root, "bufferViews"), *view_index);
  if (view == nullptr) return Err(fmt::format("GLTF bufferView {} missing", *view_index));
  GltfAccessorView out;
  out.count = member_or_zero(*accessor, "count");
  out.component_type = member_or_zero(*accessor, "componentType");
  const qj::Value* type = json_member(*accessor, "type");
  out.type = type != nullptr && type->is_string() ? type->get<std::string>() : "";
  const qj::Value* norm = json_member(*accessor, "normalized");
  // Only a JSON true sets the flag; a number such as 1 reads as false.
  out.normalized = norm != nullptr && norm->is_boolean() && norm->get<bool>();
  out.stride = member_or_zero(*view, "byteStride");
  const uint64_t accessor_offset = member_or_zero(*accessor, "byteOffset");
  const uint64_t view_offset = member_or_zero(*view, "byteOffset");
  const uint64_t view_length = member_or_zero(*view, "byteLength");
  uint64_t start = 0, view_end = 0;
  // Without the overflow checks a huge offset could wrap round to a small start and pass the range
  // test below.
  if (__builtin_add_overflow(accessor_offset, view_offset, &start)) return Err(std::string("GLTF accessor start overflowed"));
  if (__builtin_add_overflow(view_offset, view_length, &view_end)) return Err(std::string("GLTF bufferView end overflowed"));
  // view_end < start is tested so that the subtraction below can't wrap. With view offset 100,
  // view length 48 and accessor offset 12, the slice is bytes 112 to 148, 36 in all; an accessor
  // offset of 60 gives start 160 and is refused. A start equal to the end passes with an empty
  // slice.
  if (view_end < start || buffer.size() < start || buffer.size() < view_end) {
    return Err(std::string("GLTF accessor range is outside buffer"));
  }
  // The slice runs from the accessor's start to the end of its view.
  out.bytes = buffer.subspan(start, view_end - start);
  return out;
}

std::expected<std::vector<Vec3>, std::string> read_gltf_vec3_attribute(const qj::Value& root,
                                                                       std::span<const uint8_t> buffer,
                                                                       uint64_t accessor, std::string_view name) {
  return read_typed<3>(root, buffer, accessor, name, "VEC3");
}
std::expected<std::vector<Vec2>, std::string> read_gltf_texcoords(const qj::Value& root,
                                                                  std::span<const uint8_t> buffer,
                                                                  uint64_t accessor, std::string_view name) {
  return read_typed<2>(root, buffer, accessor, name, "VEC2");
}
// Serves tangents and four-component colours alike; name only labels the error messages.
std::expected<std::vector<Vec4>, std::string> read_gltf_vec4_attribute(const qj::Value& root,
                                                                       std::span<const uint8_t> buffer,
                                                                       uint64_t accessor, std::string_view name) {
  return read_typed<4>(root, buffer, accessor, name, "VEC4");
}

std::expected<std::vector<Vec3>, std::string> read_gltf_normals(const qj::Value& root,
                                                                std::span<const uint8_t> buffer, uint64_t accessor) {
  auto n = read_gltf_vec3_attribute(root, buffer, accessor, "NORMAL");
  if (!n) return n;
  // Decoded normals need not have unit length, above all those from rounded integer components, so
  // each is rescaled.
  for (Vec3& v : *n) v = normalize_or_zero(v);
  return n;
}

std::expected<std::vector<Vec4>, std::string> read_gltf_colors(const qj::Value& root,
                                                               std::span<const uint8_t> buffer, uint64_t accessor) {
  // The type is looked up ahead of the read because the component count is a template argument and
  // must be chosen before decoding.
  const qj::Value* a = json_element(json_member(root, "accessors"), accessor);
  const qj::Value* type = a != nullptr ? json_member(*a, "type") : nullptr;
  const std::string t = type != nullptr && type->is_string() ? type->get<std::string>() : "";
  if (t == "VEC4") return read_gltf_vec4_attribute(root, buffer, accessor, "COLOR_0");
  // An index that names no accessor ends here too, with the same message.
  if (t != "VEC3") return Err(std::string("GLTF COLOR_0 must be VEC3 or VEC4"));
  auto rgb = read_gltf_vec3_attribute(root, buffer, accessor, "COLOR_0");
  if (!rgb) return Err(rgb.error());
  std::vector<Vec4> out;
  out.reserve(rgb->size());
  // Three-component colours become opaque: (0.2, 0.4, 0.6) is stored as (0.2, 0.4, 0.6, 1).
  for (const Vec3& c : *rgb) out.push_back({c[0], c[1], c[2], 1.0f});
  return out;
}

std::expected<std::vector<uint64_t>, std::string> read_gltf_indices(const qj::Value& root,
                                                                    std::span<const uint8_t> buffer,
                                                                    uint64_t accessor) {
  auto v = read_gltf_vertex_attribute(root, buffer, accessor);
  if (!v) return Err(v.error());
  if (v->type != "SCALAR") return Err(std::string("GLTF indices must be SCALAR"));
  // The byte size also acts as the list of accepted types: only 1, 2 and 4 byte indices get past
  // this chain, and float indices fail.
  uint64_t size = 0;
  if (v->component_type == 5125) {
    size = 4;
  } else if (v->component_type == 5123) {
    size = 2;
  } else if (v->component_type == 5121) {
    size = 1;
  } else {
    return Err(std::string("GLTF index component type is unsupported"));
  }
  const uint64_t stride = v->stride != 0 ? v->stride : size;
  if (stride < size) return Err(std::string("GLTF index accessor stride is too small"));
  // The length is counted at 8 bytes per index, as the output holds uint64_t whatever the stored
  // width.
  if (auto n = checked_gltf_accessor_len(v->count, 1, 8, "indices"); !n) return Err(n.error());
  auto end = gltf_accessor_byte_range(0, v->count, stride, size, "indices");
  if (!end) return Err(end.error());
  if (*end > v->bytes.size()) return Err(std::string("GLTF index accessor is truncated"));
  std::vector<uint64_t> out;
  try {
    // Reserving the whole count makes an allocation failure surface inside this try; the push_back
    // calls below then never reallocate.
    out.reserve(v->count);
  } catch (const std::exception&) {
    return Err(std::string("GLTF index allocation is too large"));
  }
  for (uint64_t i = 0; i < v->count; ++i) {
    auto idx = read_gltf_index(v->bytes, i * stride, v->component_type);
    if (!idx) return Err(idx.error());
    out.push_back(*idx);
  }
  return out;
}

// The positions stay in the mesh's own space, since no node transform is read. An error from the
// positions or the index list fails the whole mesh.
std::expected<SceneMesh, std::string> read_gltf_first_primitive(const qj::Value& root,
                                                                std::span<const uint8_t> buffer) {
  const qj::Value* prim = json_pointer(root, {"meshes", "0", "primitives", "0"});
  if (prim == nullptr) return Err(std::string("GLTF has no mesh primitive"));
  const auto position = json_index(json_pointer(*prim, {"attributes", "POSITION"}));
  if (!position) return Err(std::string("GLTF primitive has no POSITION accessor"));
  auto view = read_gltf_vertex_attribute(root, buffer, *position);
  if (!view) return Err(view.error());
  // Stricter than read_components, which would also take normalised integers. The view is resolved
  // here rather than through read_gltf_vec3_attribute so that the component type can be tested.
  if (view->type != "VEC3" || view->component_type != 5126) return Err(std::string("GLTF POSITION must be VEC3 float"));
  auto positions = read_components<3>(*view, "POSITION");
  if (!positions) return Err(positions.error());
  SceneMesh mesh;
  mesh.positions = std::move(*positions);
  // Taken from the mesh because *positions has just been moved from.
  const size_t n = mesh.positions.size();
  // Leaves target empty when the attribute is absent, fails to read or has a different count, so
  // each of these arrays holds either n entries or none. With 24 positions, a list of 20 normals
  // is dropped.
  auto optional = [&](const char* name, auto reader, auto& target) {
    const auto index = json_index(json_pointer(*prim, {"attributes", name}));
    if (!index) return;
    auto values = reader(*index);
    if (values && values->size() == n) target = std::move(*values);
  };
  optional("NORMAL", [&](uint64_t a) { return read_gltf_normals(root, buffer, a); }, mesh.normals);
  optional("TEXCOORD_0", [&](uint64_t a) { return read_gltf_texcoords(root, buffer, a, "TEXCOORD_0"); }, mesh.uvs);
  optional("TANGENT", [&](uint64_t a) { return read_gltf_vec4_attribute(root, buffer, a, "TANGENT"); }, mesh.tangents);
  optional("COLOR_0", [&](uint64_t a) { return read_gltf_colors(root, buffer, a); }, mesh.colors);
  if (const auto indices = json_index(json_member(*prim, "indices"))) {
    auto list = read_gltf_indices(root, buffer, *indices);
    // Unlike the optional attributes, a bad index list is an error: ignoring it would join the
    // vertices into different triangles.
    if (!list) return Err(list.error());
    mesh.triangles = triangles_from_index_list(*list);
  } else {
    // Seven vertices give (0,1,2) and (3,4,5), and vertex 6 is left over. Writing t + 2 < n rather
    // than t < n - 2 avoids unsigned wrap when n is 0 or 1.
    for (uint64_t t = 0; t + 2 < n; t += 3) mesh.triangles.push_back({t, t + 1, t + 2});
  }
  // Also catches an index list with fewer than three entries, which yields no triangle.
  if (n == 0 || mesh.triangles.empty()) return Err(std::string("GLTF mesh has no renderable triangles"));
  const uint64_t material = json_index(json_member(*prim, "material")).value_or(0);
  // One range covers all triangles. The material index is capped rather than cut to 32 bits:
  // 4294967296 becomes 4294967295, where a plain cast would give 0.
  mesh.material_ranges = {{0, mesh.triangles.size(), uint32_t(std::min<uint64_t>(material, 0xFFFFFFFFu))}};
  return mesh;
}

}  // namespace quorvane::effects::scene3d
