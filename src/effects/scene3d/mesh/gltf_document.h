// glTF 2.0 text and GLB documents as the importer stores them, and their accessor readers.
//
// At run time a model has exactly one byte buffer: the GLB "BIN" chunk, or the base64 data
// URI of the first entry of "buffers" (the importer inlines external buffer files), and
// every bufferView addresses it. Accessors decode into flat lists of 32-bit floats, element
// after element; a process-wide cache keeps decoded accessors by the model's content hash
// and accessor index. Every reader checks its offsets, strides and sizes before it touches
// the buffer and reports a "GLTF..." text; nothing here trusts the document.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/scene3d/mesh/budget_lru_cache.h"
#include "effects/scene3d/mesh/scene_mesh.h"
#include "json/value.h"

namespace quorvane::effects::scene3d {

namespace qj = quorvane::json;

using ContentHash = std::array<uint8_t, 32>;

struct GltfDocument {
  qj::Value json;
  std::vector<uint8_t> buffer;
};

using FloatList = std::vector<float>;
using SharedFloats = std::shared_ptr<const FloatList>;

// Decoded accessors are limited to 256 MiB (67,108,864 floats).
inline constexpr uint64_t kGltfDecodedLimit = 268435456;

std::expected<GltfDocument, std::string> parse_glb_container(std::span<const uint8_t> bytes);
// The buffer of a .gltf text: the data URI of its first buffer.
std::expected<std::vector<uint8_t>, std::string> resolve_gltf_buffer_uris(const qj::Value& root);
// Standard base64 with canonical "=" fill and zero leftover bits, no white space.
std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text);

// A JSON number written as a non-negative integer, or none.
std::optional<uint64_t> json_index(const qj::Value* v);
const qj::Value* json_member(const qj::Value& object, std::string_view key);
const qj::Value* json_element(const qj::Value* array, uint64_t index);
const qj::Value* json_pointer(const qj::Value& root, std::initializer_list<std::string_view> path);

std::expected<const qj::Value*, std::string> gltf_buffer_view(const qj::Value& root,
                                                              uint64_t index);
std::expected<uint32_t, std::string> gltf_accessor_element_size(const qj::Value& root,
                                                                uint64_t index);
std::expected<uint64_t, std::string> checked_gltf_accessor_len(uint64_t count, uint64_t components,
                                                               uint64_t component_bytes,
                                                               std::string_view label);
std::expected<uint64_t, std::string> gltf_accessor_byte_range(uint64_t start, uint64_t count,
                                                              uint64_t stride,
                                                              uint64_t element_bytes,
                                                              std::string_view label);
std::expected<FloatList, std::string> alloc_gltf_floats(uint64_t count, std::string_view label);
// The byte size of a component type accepted for float reading, or 0.
uint32_t gltf_component_size(uint64_t component_type);
// The caller has checked that the component lies inside the buffer.
std::expected<float, std::string> read_gltf_accessor_f32(std::span<const uint8_t> buffer,
                                                         uint64_t offset, uint64_t component_type,
                                                         bool normalized);
std::expected<uint32_t, std::string> read_gltf_index(std::span<const uint8_t> buffer,
                                                     uint64_t offset, uint64_t component_type);
std::expected<std::vector<uint64_t>, std::string> read_gltf_sparse_indices(
    const qj::Value& root, std::span<const uint8_t> buffer, const qj::Value& indices,
    uint64_t count);

std::expected<FloatList, std::string> decode_gltf_accessor(const qj::Value& root,
                                                           std::span<const uint8_t> buffer,
                                                           uint64_t index);
// Shared decoded accessor; cached by (content hash, index) when a hash is given.
std::expected<SharedFloats, std::string> load_gltf_accessor_cached(
    const qj::Value& root, std::span<const uint8_t> buffer, uint64_t index,
    const std::optional<ContentHash>& hash);
std::expected<std::vector<Vec3>, std::string> read_gltf_vec3_accessor(
    const qj::Value& root, std::span<const uint8_t> buffer, uint64_t index,
    std::string_view label, const std::optional<ContentHash>& hash);

// SipHash-1-3 of (32 as u64, hash, accessor index as u64, kind byte): kind 0 floats,
// kind 1 index lists.
uint64_t gltf_accessor_cache_hash(const ContentHash& hash, uint64_t index, uint8_t kind);

BudgetLruCache<FloatList>& gltf_accessor_cache();
FirstUseLruCache<FloatList>& gltf_accessor_cache_slot();

}  // namespace quorvane::effects::scene3d
