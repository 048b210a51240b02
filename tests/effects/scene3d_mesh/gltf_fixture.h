// Small glTF documents written by the tests themselves: a JSON root and one buffer, with
// helpers to append buffer views and accessors, and to wrap the result as GLB bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "effects/scene3d/mesh/gltf_document.h"

namespace quorvane::effects::scene3d::testing {

struct GltfFixture {
  qj::Value json = qj::Value{{"asset", {{"version", "2.0"}}}};
  std::vector<uint8_t> bin;

  template <class T>
  uint64_t view(const std::vector<T>& values, std::optional<uint64_t> stride = std::nullopt) {
    while (bin.size() % 4 != 0) bin.push_back(0);
    const uint64_t offset = bin.size();
    const size_t bytes = values.size() * sizeof(T);
    bin.resize(offset + bytes);
    std::memcpy(bin.data() + offset, values.data(), bytes);
    qj::Value v{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}};
    if (stride) v["byteStride"] = *stride;
    json["bufferViews"].push_back(v);
    return json["bufferViews"].size() - 1;
  }
  uint64_t accessor(qj::Value a) {
    json["accessors"].push_back(std::move(a));
    return json["accessors"].size() - 1;
  }
  uint64_t floats(const std::vector<float>& values, const char* type, uint64_t count) {
    return accessor({{"bufferView", view(values)}, {"componentType", 5126}, {"type", type}, {"count", count}});
  }
  // One mesh of one triangle list primitive, on one node that is the scene's root.
  void triangle_mesh(const std::vector<float>& positions) {
    const uint64_t pos = floats(positions, "VEC3", positions.size() / 3);
    json["meshes"].push_back({{"primitives", {{{"attributes", {{"POSITION", pos}}}}}}});
    json["nodes"].push_back({{"mesh", json["meshes"].size() - 1}});
  }
  std::vector<uint8_t> glb() const {
    std::string text = json.dump();
    while (text.size() % 4 != 0) text.push_back(' ');
    std::vector<uint8_t> out = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 0, 0, 0, 0};
    auto chunk = [&out](const void* data, size_t size, const char type[4]) {
      const uint32_t length = uint32_t(size);
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(length >> (8 * i)));
      out.insert(out.end(), type, type + 4);
      const auto* p = static_cast<const uint8_t*>(data);
      out.insert(out.end(), p, p + size);
      while (out.size() % 4 != 0) out.push_back(0);
    };
    chunk(text.data(), text.size(), "JSON");
    chunk(bin.data(), bin.size(), "BIN\0");
    return out;
  }
};

}  // namespace quorvane::effects::scene3d::testing
