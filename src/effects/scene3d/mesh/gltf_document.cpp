/*
 * Turns a glTF model's JSON and its one byte buffer into flat float lists. The document is split
 * first, by parse_glb_container for a GLB or resolve_gltf_buffer_uris for a text file, and the
 * readers then take the JSON root and the buffer side by side. Decoding runs from accessor to
 * buffer view to byte range, with the range proved before memory is reserved or components are
 * read, and sparse replacements are laid over the result last. Failures travel up as error texts
 * in std::expected, and the state shared between calls is the process-wide cache of decoded
 * accessors.
 */
#include "effects/scene3d/mesh/gltf_document.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <new>

#include "base/sip_hasher.h"
#include "json/record.h"

namespace quorvane::effects::scene3d {

namespace {

using Err = std::unexpected<std::string>;

// The caller must have made sure that four bytes exist at `at`. Each byte is widened before its
// shift, because a plain byte would promote to a signed int and a high byte of 0x80 or more would
// reach the sign bit. The bytes 01 02 00 00 give 513.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// True means the result did not fit; `out` then holds the wrapped value and must not be used. The
// operands are copies, so `out` may be the same variable as one of them, as the byte range
// computation relies on.
bool add_overflows(uint64_t a, uint64_t b, uint64_t& out) { return __builtin_add_overflow(a, b, &out); }
bool mul_overflows(uint64_t a, uint64_t b, uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// Fits members whose absence means 0, such as byteOffset. A negative number or a value of another
// kind also reads as 0, so a member that must be present has to go through json_index instead.
uint64_t index_or_zero(const qj::Value& object, std::string_view key) {
  return json_index(json_member(object, key)).value_or(0);
}

}  // namespace

// Accepts a null pointer so that it can wrap json_member directly; an absent member and an
// unusable one both come back as none, and the caller picks the default or the error.
std::optional<uint64_t> json_index(const qj::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // Values built in memory hold non-negative integers as signed numbers.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return uint64_t(v->get<int64_t>());
  return std::nullopt;
}

// Looked up in the object's map itself: the JSON value's own iterators check their value's
// kind at each step, and reading a model looks members up at almost every step.
const qj::Value* json_member(const qj::Value& object, std::string_view key) {
  // A value that is not an object counts as having no members, so lookups on malformed documents
  // end in null. The returned pointer refers into `object` and holds only while that value lives
  // unchanged.
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const qj::Value::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// Takes a pointer that may be null, which lets a json_member result be passed straight in: a
// missing array, a value of another kind and an index past the end all give null.
const qj::Value* json_element(const qj::Value* array, uint64_t index) {
  if (array == nullptr || !array->is_array() || index >= array->size()) return nullptr;
  return &(*array)[index];
}

// Walks one part at a time, choosing by the kind of the current value whether the part is a member
// name or an array index. An empty path returns the root itself; a step that finds nothing, or
// that would enter a number or string, returns null.
const qj::Value* json_pointer(const qj::Value& root, std::initializer_list<std::string_view> path) {
  const qj::Value* at = &root;
  for (std::string_view part : path) {
    if (at->is_object()) {
      at = json_member(*at, part);
    } else if (at->is_array()) {
      uint64_t i = 0;
      auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), i);
      // The whole part must be digits: "12x" parses as 12 but stops before the x, so the end check
      // rejects it. An empty part or a number beyond 64 bits fails through `ec`.
      if (ec != std::errc{} || p != part.data() + part.size()) return nullptr;
      at = json_element(at, i);
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

// Reads the chunks that follow the 12-byte header, each an 8-byte head (length, then type) and its
// data. Both a JSON and a BIN chunk are required, in either order; if a type occurs twice the
// later chunk replaces the earlier, and chunks of other types are skipped.
std::expected<GltfDocument, std::string> parse_glb_container(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "glTF", 4) != 0) {
    return Err("invalid GLB header");
  }
  std::optional<qj::Value> json;
  std::optional<std::vector<uint8_t>> bin;
  uint64_t offset = 12;
  // A tail shorter than a chunk head ends the loop without an error.
  while (offset + 8 <= bytes.size()) {
    // Held in 64 bits so that adding the offset to a length near 4 GiB cannot wrap and slip past
    // the truncation test.
    const uint64_t length = le32(bytes, offset);
    const uint32_t type = le32(bytes, offset + 4);
    if (offset + 8 + length > bytes.size()) return Err("truncated GLB chunk");
    const auto chunk = bytes.subspan(offset + 8, length);
    if (type == 0x004E4942u) {  // "BIN\0"
      bin.emplace(chunk.begin(), chunk.end());
    } else if (type == 0x4E4F534Au) {  // "JSON"
      auto parsed = qj::parse(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
      if (!parsed) return Err("glb json: " + parsed.error());
      json = std::move(*parsed);
    }
    // Chunks start on 4-byte boundaries, so the length is rounded up: 13 data bytes advance the
    // offset by 8 + 16 = 24. The rounding may step past the end when the last chunk lacks its
    // padding; the loop condition then simply stops.
    offset += 8 + ((length + 3) & ~uint64_t{3});
  }
  if (!json) return Err("GLB missing JSON chunk");
  if (!bin) return Err("GLB missing BIN chunk");
  return GltfDocument{std::move(*json), std::move(*bin)};
}

// Decodes four symbols into three bytes at a time and accepts just one spelling for given bytes.
// Empty text yields an empty buffer. Error offsets count from the start of `text`, which for a
// data URI is the first character after the comma.
std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return Err("invalid base64 length " + std::to_string(text.size()));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Fill is recognised only at the end of the last group. An "=" elsewhere goes through value_of
    // and is refused as a symbol, so "A===" fails at offset 1: two places count as fill and the
    // second symbol is still "=".
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int v = 0;
      if (k >= 4 - pad) {
        v = 0;  // the fill
      } else {
        v = value_of(c);
        if (v < 0) return Err(fmt::format("invalid base64 symbol at offset {}", i + k));
      }
      group = group << 6 | uint32_t(v);
    }
    // With fill, some low bits of the last real symbol fall outside the output bytes and must be
    // zero. "TQ==" gives the group 0x4D0000 and decodes to the single byte 0x4D; "TR==" gives
    // 0x4D1000, whose leftover bit is refused although the first byte would be the same.
    if ((pad == 2 && (group & 0xFFFF) != 0) || (pad == 1 && (group & 0xFF) != 0)) {
      return Err(fmt::format("invalid base64 trailing bits at offset {}", i + 3 - pad));
    }
    out.push_back(uint8_t(group >> 16));
    if (pad < 2) out.push_back(uint8_t(group >> 8));
    if (pad < 1) out.push_back(uint8_t(group));
  }
  return out;
}

// Only the first entry of "buffers" is looked at. A missing buffer, a missing or non-string uri,
// and a uri without a comma, such as a plain file name, all give the same external-buffer error;
// otherwise the text after the first comma is decoded.
std::expected<std::vector<uint8_t>, std::string> resolve_gltf_buffer_uris(const qj::Value& root) {
  constexpr std::string_view external = "GLTF external buffers are not supported in this build";
  const qj::Value* first = json_element(json_member(root, "buffers"), 0);
  const qj::Value* uri = first != nullptr ? json_member(*first, "uri") : nullptr;
  if (uri == nullptr || !uri->is_string()) return Err(std::string(external));
  const std::string& text = uri->get_ref<const std::string&>();
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return Err(std::string(external));
  auto decoded = decode_base64_strict(std::string_view(text).substr(comma + 1));
  if (!decoded) return Err("GLTF embedded buffer decode: " + decoded.error());
  return decoded;
}

// Finds a view and insists that it addresses buffer 0, the one buffer the readers are given; an
// absent "buffer" member counts as 0. The pointer refers into `root`, so the document must outlive
// it.
std::expected<const qj::Value*, std::string> gltf_buffer_view(const qj::Value& root,
                                                              uint64_t index) {
  const qj::Value* view = json_element(json_member(root, "bufferViews"), index);
  if (view == nullptr) return Err(fmt::format("GLTF bufferView {} is missing", index));
  if (json_index(json_member(*view, "buffer")).value_or(0) >= 1) {
    return Err("GLTF model was not bundled to a single runtime buffer");
  }
  return view;
}

// The result is the number of components in one element, not a byte count: VEC3 gives 3. Callers
// multiply it by the component size to get bytes.
std::expected<uint32_t, std::string> gltf_accessor_element_size(const qj::Value& root,
                                                                uint64_t index) {
  const qj::Value* accessor = json_element(json_member(root, "accessors"), index);
  const qj::Value* type = accessor != nullptr ? json_member(*accessor, "type") : nullptr;
  if (type == nullptr || !type->is_string()) {
    return Err(fmt::format("GLTF accessor {} is missing its type", index));
  }
  const std::string& t = type->get_ref<const std::string&>();
  static constexpr std::pair<std::string_view, uint32_t> kTypes[] = {
      {"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT2", 4}, {"MAT3", 9}, {"MAT4", 16}};
  for (auto [name, n] : kTypes) {
    if (t == name) return n;
  }
  return Err(fmt::format("GLTF accessor type {} is unsupported", t));
}

// Returns count times components, the number of values to store, once their decoded size is known
// to fit the limit. `component_bytes` is the size of a stored value, not of the one in the file:
// at 4 bytes per float a VEC3 accessor may hold up to 22,369,621 elements.
std::expected<uint64_t, std::string> checked_gltf_accessor_len(uint64_t count, uint64_t components,
                                                               uint64_t component_bytes,
                                                               std::string_view label) {
  uint64_t n = 0, bytes = 0;
  if (mul_overflows(count, components, n)) return Err(fmt::format("GLTF {} element count overflowed", label));
  if (mul_overflows(n, component_bytes, bytes)) return Err(fmt::format("GLTF {} decoded size overflowed", label));
  if (bytes > kGltfDecodedLimit) {
    return Err(fmt::format("GLTF {} exceeds the {} MiB decoded accessor limit", label, 256));
  }
  return n;
}

// Gives the offset just past the last byte read, for the caller to compare with its view or
// buffer. The last element needs its own bytes but no full stride: start 100, count 3, stride 16
// and 12-byte elements end at 100 + 32 + 12 = 144.
std::expected<uint64_t, std::string> gltf_accessor_byte_range(uint64_t start, uint64_t count,
                                                              uint64_t stride,
                                                              uint64_t element_bytes,
                                                              std::string_view label) {
  // Without this, count - 1 would wrap around for an empty accessor.
  if (count == 0) return start;
  uint64_t span = 0, end = 0;
  if (mul_overflows(count - 1, stride, span)) return Err(fmt::format("GLTF {} stride overflowed", label));
  if (add_overflows(start, span, end) || add_overflows(end, element_bytes, end)) {
    return Err(fmt::format("GLTF {} byte range overflowed", label));
  }
  return end;
}

// Turns the vector's allocation exceptions into an error text, so a huge count fails like other
// bad input. The zeros matter: they are the values of an accessor that has no buffer view, and the
// base that sparse entries overwrite.
std::expected<FloatList, std::string> alloc_gltf_floats(uint64_t count, std::string_view label) {
  try {
    return FloatList(count, 0.0f);
  } catch (const std::bad_alloc&) {
    return Err(fmt::format("GLTF {} allocation is too large", label));
  } catch (const std::length_error&) {
    return Err(fmt::format("GLTF {} allocation is too large", label));
  }
}

// The codes are the glTF component types. A 0 marks a type that is not accepted, and callers must
// test for it before using the size as a stride or a length.
uint32_t gltf_component_size(uint64_t t) {
  switch (t) {
    case 5120:
    case 5121:
      return 1;
    case 5122:
    case 5123:
      return 2;
    case 5125:
    case 5126:
      return 4;
    default:
      return 0;
  }
}

// Reads one little-endian component as a float. With `normalized`, integer types are scaled to
// 0..1 or -1..1; 32-bit floats are returned bit for bit and ignore the flag.
std::expected<float, std::string> read_gltf_accessor_f32(std::span<const uint8_t> b, uint64_t at,
                                                         uint64_t type, bool normalized) {
  const uint32_t size = gltf_component_size(type);
  if (size == 0) return Err("GLTF component type is unsupported");
  // The first test keeps the unsigned subtraction from wrapping when the offset lies past the end.
  if (at > b.size() || b.size() - at < size) return Err("GLTF component is truncated");
  switch (type) {
    case 5120: {
      const float v = float(int8_t(b[at]));
      // Signed types have one more negative step than positive ones: -128 / 127 is about -1.008,
      // so the result is clamped to -1. The 16-bit case does the same for -32768.
      return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case 5121:
      return normalized ? float(b[at]) / 255.0f : float(b[at]);
    case 5122: {
      const float v = float(int16_t(uint16_t(b[at] | b[at + 1] << 8)));
      return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case 5123: {
      const float v = float(uint16_t(b[at] | b[at + 1] << 8));
      return normalized ? v / 65535.0f : v;
    }
    case 5125: {
      const uint32_t v = le32(b, at);
      // Scaled in double because a float cannot hold all 32 bits; rounding then happens once, at
      // the end. The value 0x80000000 gives exactly 0.5.
      return normalized ? float(double(v) * 0x1p-32) : float(v);
    }
    default:
      return std::bit_cast<float>(le32(b, at));
  }
}

// Only the three unsigned types may hold indices. The value stays an integer throughout, since a
// float would lose exactness above 16,777,216.
std::expected<uint32_t, std::string> read_gltf_index(std::span<const uint8_t> b, uint64_t at,
                                                     uint64_t type) {
  const auto fits = [&](uint64_t n) { return at <= b.size() && b.size() - at >= n; };
  switch (type) {
    case 5121:
      if (!fits(1)) return Err("GLTF unsigned byte is truncated");
      return b[at];
    case 5123:
      if (!fits(2)) return Err("GLTF unsigned short is truncated");
      return uint32_t(b[at] | b[at + 1] << 8);
    case 5125:
      if (!fits(4)) return Err("GLTF unsigned int is truncated");
      return le32(b, at);
    default:
      return Err("GLTF unsigned component type is unsupported");
  }
}

// Reads the positions that sparse values will overwrite, tightly packed at their component size.
// They are returned as written in the file: comparing them with the accessor's element count is
// left to the caller.
std::expected<std::vector<uint64_t>, std::string> read_gltf_sparse_indices(
    const qj::Value& root, std::span<const uint8_t> buffer, const qj::Value& indices,
    uint64_t count) {
  const std::optional<uint64_t> view_index = json_index(json_member(indices, "bufferView"));
  if (!view_index) return Err("GLTF sparse indices are missing their bufferView");
  const uint64_t type = json_index(json_member(indices, "componentType")).value_or(0);
  const uint32_t size = type == 5121 ? 1 : type == 5123 ? 2 : type == 5125 ? 4 : 0;
  if (size == 0) return Err("GLTF sparse index component type is unsupported");
  auto view = gltf_buffer_view(root, *view_index);
  if (!view) return Err(view.error());
  // Bounds the result list itself, at 8 bytes per stored position, before anything is reserved.
  // The size in the file can be much smaller, with 1, 2 or 4 bytes per index.
  if (auto n = checked_gltf_accessor_len(count, 1, 8, "sparse indices"); !n) return Err(n.error());
  uint64_t start = 0;
  if (add_overflows(index_or_zero(**view, "byteOffset"), index_or_zero(indices, "byteOffset"), start)) {
    return Err("GLTF sparse indices offset overflowed");
  }
  auto end = gltf_accessor_byte_range(start, count, size, size, "sparse indices");
  if (!end) return Err(end.error());
  if (*end > buffer.size()) return Err("GLTF sparse indices are truncated");
  std::vector<uint64_t> out;
  out.reserve(count);
  for (uint64_t j = 0; j < count; ++j) {
    auto v = read_gltf_index(buffer, start + j * size, type);
    if (!v) return Err(v.error());
    out.push_back(*v);
  }
  return out;
}

// Decodes an accessor in two layers: the elements of its buffer view, or zeros when it names none,
// and then the sparse replacements. The result has count times components floats without stride
// gaps. An error in either layer discards the whole list.
std::expected<FloatList, std::string> decode_gltf_accessor(const qj::Value& root,
                                                           std::span<const uint8_t> buffer,
                                                           uint64_t index) {
  const qj::Value* accessor = json_element(json_member(root, "accessors"), index);
  if (accessor == nullptr) return Err(fmt::format("GLTF accessor {} is missing", index));
  const uint64_t count = index_or_zero(*accessor, "count");
  auto components = gltf_accessor_element_size(root, index);
  if (!components) return Err(components.error());
  const uint64_t type = json_index(json_member(*accessor, "componentType")).value_or(0);
  const uint32_t csize = type == 5124 ? 0 : gltf_component_size(type);
  if (csize == 0) return Err(fmt::format("GLTF accessor {} has an unsupported component type", index));
  const qj::Value* norm = json_member(*accessor, "normalized");
  const bool normalized = norm != nullptr && norm->is_boolean() && norm->get<bool>();
  const std::string label = fmt::format("accessor {}", index);
  // The 4 is the size of a decoded float, so the limit applies to the output even when the file
  // stores single bytes.
  auto n = checked_gltf_accessor_len(count, *components, 4, label);
  if (!n) return Err(n.error());
  // Bytes of one element in the file: a VEC3 of 16-bit components takes 3 * 2 = 6.
  const uint64_t element = uint64_t(*components) * csize;

  struct Source {
    uint64_t start = 0;
    uint64_t stride = 0;
  };
  // Stays empty when the accessor has no bufferView, which is valid: the base values are then all
  // zero.
  std::optional<Source> source;
  if (const std::optional<uint64_t> view_index = json_index(json_member(*accessor, "bufferView"))) {
    auto view = gltf_buffer_view(root, *view_index);
    if (!view) return Err(view.error());
    // Elements are packed back to back unless the view gives a stride. A given stride may be
    // larger, for interleaved attributes, but never smaller than an element, so an explicit 0 is
    // refused too.
    uint64_t stride = element;
    if (const qj::Value* s = json_member(**view, "byteStride"); json_index(s)) {
      stride = *json_index(s);
      if (stride < element) return Err(fmt::format("GLTF accessor {} has an invalid stride", index));
    }
    uint64_t view_end = 0, start = 0;
    if (add_overflows(index_or_zero(**view, "byteOffset"), index_or_zero(**view, "byteLength"), view_end)) {
      return Err(fmt::format("GLTF accessor {} view range overflowed", index));
    }
    if (add_overflows(index_or_zero(*accessor, "byteOffset"), index_or_zero(**view, "byteOffset"), start)) {
      return Err(fmt::format("GLTF accessor {} offset overflowed", index));
    }
    auto end = gltf_accessor_byte_range(start, count, stride, element, label);
    if (!end) return Err(end.error());
    // Two limits hold together: the view must lie inside the buffer, and the last element must end
    // inside the view. An accessor therefore cannot read bytes that belong to a neighbouring view.
    if (view_end > buffer.size() || *end > view_end) {
      return Err(fmt::format("GLTF accessor {} is truncated", index));
    }
    source = Source{start, stride};
  }
  // Sizes and ranges are checked before anything is allocated.
  auto out = alloc_gltf_floats(*n, label);
  if (!out) return Err(out.error());
  if (source) {
    float* dst = out->data();
    for (uint64_t i = 0; i < count; ++i) {
      for (uint32_t k = 0; k < *components; ++k) {
        // These sums cannot wrap, because the byte range check above has already computed a larger
        // end without overflow.
        auto v = read_gltf_accessor_f32(buffer, source->start + i * source->stride + k * csize,
                                        type, normalized);
        if (!v) return Err(v.error());
        *dst++ = *v;
      }
    }
  }

  // Sparse entries replace whole elements, so they share the accessor's component type, component
  // count and normalisation. If a position occurs twice, the later entry wins.
  if (const qj::Value* sparse = json_member(*accessor, "sparse")) {
    const uint64_t sparse_count = index_or_zero(*sparse, "count");
    if (sparse_count > count) return Err("GLTF sparse accessor count exceeds accessor count");
    const qj::Value* indices = json_member(*sparse, "indices");
    if (indices == nullptr) return Err("GLTF sparse accessor is missing indices");
    const qj::Value* values = json_member(*sparse, "values");
    if (values == nullptr) return Err("GLTF sparse accessor is missing values");
    auto positions = read_gltf_sparse_indices(root, buffer, *indices, sparse_count);
    if (!positions) return Err(positions.error());
    const std::optional<uint64_t> values_view = json_index(json_member(*values, "bufferView"));
    if (!values_view) return Err("GLTF sparse values are missing their bufferView");
    auto view = gltf_buffer_view(root, *values_view);
    if (!view) return Err(view.error());
    uint64_t start = 0, view_end = 0;
    if (add_overflows(index_or_zero(*values, "byteOffset"), index_or_zero(**view, "byteOffset"), start)) {
      return Err("GLTF sparse values offset overflowed");
    }
    if (add_overflows(index_or_zero(**view, "byteOffset"), index_or_zero(**view, "byteLength"), view_end)) {
      return Err("GLTF sparse values view range overflowed");
    }
    // Sparse values are always read packed, so the element size serves as the stride.
    auto end = gltf_accessor_byte_range(start, sparse_count, element, element, "sparse values");
    if (!end) return Err(end.error());
    if (view_end > buffer.size() || *end > view_end) return Err("GLTF sparse accessor values are truncated");
    for (uint64_t j = 0; j < sparse_count; ++j) {
      const uint64_t at = (*positions)[j];
      // The position comes from the buffer, so it is tested before it indexes the output. With
      // count 10, position 9 is the last one accepted.
      if (at >= count) return Err("GLTF sparse accessor index is out of range");
      for (uint32_t k = 0; k < *components; ++k) {
        auto v = read_gltf_accessor_f32(buffer, start + j * element + k * csize, type, normalized);
        if (!v) return Err(v.error());
        (*out)[at * *components + k] = *v;
      }
    }
  }
  return out;
}

// The fixed length goes in front of the hash bytes, and index and kind follow, so one accessor can
// have separate entries for different kinds of decoded data. Changing the order or width of a
// write changes every key.
uint64_t gltf_accessor_cache_hash(const ContentHash& hash, uint64_t index, uint8_t kind) {
  base::SipHasher h;
  h.write_u64(32);
  h.write(hash.data(), hash.size());
  h.write_u64(index);
  h.write_u8(kind);
  return h.finish();
}

// Gives access to the holder without creating the cache, so a caller can test or clear it even if
// no accessor was ever cached. The constant initialisation means no run-time construction of the
// slot takes place on entry.
FirstUseLruCache<FloatList>& gltf_accessor_cache_slot() {
  static constinit FirstUseLruCache<FloatList> slot;
  return slot;
}

// Creates the cache on the first call; use the slot instead when merely clearing.
BudgetLruCache<FloatList>& gltf_accessor_cache() {
  return gltf_accessor_cache_slot().get();
}

// Looks in the cache, decodes on a miss and stores the result. The key covers the hash and index
// but not the arguments `root` and `buffer`, so the caller must pass a hash that belongs to
// exactly this content. Without a hash the cache is bypassed both ways. Failures are not stored,
// so a bad accessor is decoded again at each request.
std::expected<SharedFloats, std::string> load_gltf_accessor_cached(
    const qj::Value& root, std::span<const uint8_t> buffer, uint64_t index,
    const std::optional<ContentHash>& hash) {
  uint64_t key = 0;
  if (hash) {
    key = gltf_accessor_cache_hash(*hash, index, 0);
    if (SharedFloats hit = gltf_accessor_cache().lookup(key)) return hit;
  }
  auto decoded = decode_gltf_accessor(root, buffer, index);
  if (!decoded) return Err(decoded.error());
  auto shared = std::make_shared<const FloatList>(std::move(*decoded));
  // The cost is the float data in bytes. The list is returned even if the cache declines to keep
  // it, and the shared pointer keeps it alive after an eviction.
  if (hash) gltf_accessor_cache().insert(key, shared, 4 * uint64_t(shared->size()));
  return shared;
}

// Copies the shared floats into a list the caller owns, so changing the points leaves the cached
// accessor intact. `label` names the attribute in the type error.
std::expected<std::vector<Vec3>, std::string> read_gltf_vec3_accessor(
    const qj::Value& root, std::span<const uint8_t> buffer, uint64_t index,
    std::string_view label, const std::optional<ContentHash>& hash) {
  auto floats = load_gltf_accessor_cached(root, buffer, index, hash);
  if (!floats) return Err(floats.error());
  auto components = gltf_accessor_element_size(root, index);
  if (!components) return Err(components.error());
  // Checked before regrouping: a VEC2 list of 6 floats would otherwise pass as two points. With
  // exactly three components per element, the division by 3 leaves no remainder.
  if (*components != 3) return Err(fmt::format("GLTF {} must be VEC3", label));
  std::vector<Vec3> out((*floats)->size() / 3);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = {(**floats)[3 * i], (**floats)[3 * i + 1], (**floats)[3 * i + 2]};
  }
  return out;
}

}  // namespace quorvane::effects::scene3d
