// An imported glTF model read as one mesh: the first primitive of the first mesh, with its
// vertex attributes and indices, and one material range. The attribute readers check each
// accessor's type, component type, stride and byte range against its bufferView; integer
// components must be normalised.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/scene3d/mesh/gltf_document.h"
#include "effects/scene3d/mesh/scene_mesh.h"

namespace quorvane::effects::scene3d {

// A resolved accessor: its bytes from view offset + accessor offset to the view's end.
struct GltfAccessorView {
  std::span<const uint8_t> bytes;
  std::string type;
  uint64_t count = 0;
  uint64_t stride = 0;  // the view's byteStride, 0 when absent
  uint64_t component_type = 0;
  bool normalized = false;
};

std::expected<SceneMesh, std::string> read_gltf_first_primitive(const qj::Value& root,
                                                                std::span<const uint8_t> buffer);
std::expected<GltfAccessorView, std::string> read_gltf_vertex_attribute(const qj::Value& root,
                                                                        std::span<const uint8_t> buffer,
                                                                        uint64_t accessor);
std::expected<std::vector<Vec3>, std::string> read_gltf_vec3_attribute(const qj::Value& root,
                                                                       std::span<const uint8_t> buffer,
                                                                       uint64_t accessor, std::string_view name);
std::expected<std::vector<Vec2>, std::string> read_gltf_texcoords(const qj::Value& root,
                                                                  std::span<const uint8_t> buffer,
                                                                  uint64_t accessor, std::string_view name);
std::expected<std::vector<Vec4>, std::string> read_gltf_vec4_attribute(const qj::Value& root,
                                                                       std::span<const uint8_t> buffer,
                                                                       uint64_t accessor, std::string_view name);
std::expected<std::vector<Vec3>, std::string> read_gltf_normals(const qj::Value& root,
                                                                std::span<const uint8_t> buffer, uint64_t accessor);
std::expected<std::vector<Vec4>, std::string> read_gltf_colors(const qj::Value& root,
                                                               std::span<const uint8_t> buffer, uint64_t accessor);
std::expected<std::vector<uint64_t>, std::string> read_gltf_indices(const qj::Value& root,
                                                                    std::span<const uint8_t> buffer,
                                                                    uint64_t accessor);

}  // namespace quorvane::effects::scene3d
