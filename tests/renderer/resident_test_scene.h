// A 3D scene for the resident walk's tests and benchmark: the walk services of the tests'
// effects with both forms of the scene renderer, and an image plane whose relief an embedded
// field stack drives.
#pragma once

#include <string>
#include <vector>

#include "effects/scene3d/scene3d_render.h"
#include "resident_test_effects.h"

namespace quorvane::renderer::resident_test {

// The walk services of the tests' effects with both forms of the scene renderer.
inline const WalkServices& scene_services() {
  static const WalkServices s = [] {
    WalkServices out = walk_services();
    out.render_scene3d =
        [](const Scene3DDescriptor& scene, std::span<const uint8_t> frame, uint32_t w, uint32_t h,
           float,
           const std::vector<uint8_t>* field) -> std::expected<effects::CpuFrame, std::string> {
      std::optional<std::span<const uint8_t>> f;
      if (field != nullptr) f = std::span<const uint8_t>(*field);
      auto px = effects::render_scene3d(scene, frame, w, h, 0.0f, nullptr, f);
      if (!px) return std::unexpected(px.error());
      return effects::CpuFrame{std::move(*px), w, h};
    };
    out.render_scene3d_resident = [](const Scene3DDescriptor& scene, const gpu::LayerBuffer& frame,
                                     uint32_t w, uint32_t h, float, const gpu::LayerBuffer* field) {
      auto context = gpu::shared_gpu_context();
      if (!context)
        return std::expected<gpu::LayerBuffer, std::string>(std::unexpected(context.error()));
      return effects::render_scene3d(scene, **context, frame, w, h, 0.0f, nullptr, field);
    };
    return out;
  }();
  return s;
}

inline std::string scene_node(const std::string& id, int order, const std::string& kind,
                              const std::string& type, const std::string& params) {
  return R"({"id":")" + id + R"(","kind":")" + kind + R"(","nodeType":")" + type +
         R"(","name":"","order":)" + std::to_string(order) + R"(,"parameters":)" + params + "}";
}

// An image plane that fills the frame, lit from the side, its relief driven by the field of
// the image field "f" whose embedded stack is `field_stack`.
inline std::string scene(int order, const std::string& field_stack) {
  return R"({"kind":"scene3d","id":"s","name":"S","enabled":true,"order":)" +
         std::to_string(order) +
         R"(,"cameraId":"cam","render":{"tonemap":"none"},)"
         R"("environment":{"background":"solid","backgroundColor":"#0000ff",)"
         R"("ambientIntensity":0.35,"ambientColor":"#ffffff"},"children":[)" +
         scene_node("cam", 0, "camera", "orbitCamera", "{}") + "," +
         scene_node("p", 1, "object", "imagePlane", R"({"normalStrength":0})") + "," +
         scene_node("sun", 2, "light", "directionalLight",
                    R"({"intensity":1.5,"yaw":-60,"pitch":20})") +
         "," +
         scene_node("f", 3, "field", "imageField",
                    R"({"source":"embeddedStack","fieldStack":)" + field_stack + "}") +
         "," +
         scene_node("w", 4, "operator", "flowWarp",
                    R"({"fieldId":"f","target":"p","strength":1,"normalStrength":6})") +
         "]}";
}

inline std::string field_stack(const std::string& source, const std::string& children,
                               bool disabled = false) {
  return R"({"id":"fs","source":")" + source + R"(","interpretation":"luminance","disabled":)" +
         (disabled ? "true" : "false") + R"(,"children":[)" + children + "]}";
}

}  // namespace quorvane::renderer::resident_test
