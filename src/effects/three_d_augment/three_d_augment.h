// The 3D augment effect ("three_d_augment"): the frame becomes a lit relief seen by a 3D
// camera. `build_three_d_augment_scene` turns the effect's parameters into a small 3D scene
// (an orbit camera, a key light, a material, an image plane showing the frame, a height
// field read from the frame and the relief operator tying the field to the plane), and
// `apply_three_d_augment` has the 3D scene renderer draw it at the frame's size. The effect
// has no CPU path: the renderer's errors are returned as the renderer words them. With the
// height source "edges" the relief follows a Sobel edge field computed here on the CPU and
// handed to the renderer as the scene's field frame.
//
// On the resident dispatch path the scene is drawn from the resident input; an edge height
// source declines to the CPU-visible path.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/augment3d/three_d_augment_parameters.h"
#include "effects/scene3d/scene3d_scene.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {

// The scene the effect renders: the parts of a 3D scene item that the renderer reads. It is
// rendered directly, never composited by the stack renderer, so it carries no blend mode,
// opacity, mask or order. Viewed by the renderer as a `Scene3DSource`.
struct ThreeDAugmentScene {
  std::string id;
  std::string name;
  bool enabled = true;
  std::string cameraId;
  Scene3DRenderSettings render;
  Scene3DEnvironment environment;
  std::vector<Scene3DNode> children;
};

// Node ids of the scene.
inline constexpr std::string_view kThreeDAugmentCameraId = "three-d-augment-camera";
inline constexpr std::string_view kThreeDAugmentPlaneId = "three-d-augment-plane";
inline constexpr std::string_view kThreeDAugmentFieldId = "three-d-augment-field";

// One enabled node with the given fields.
Scene3DNode build_scene3d_node(std::string_view id, std::string_view kind,
                               std::string_view node_type, std::string_view name, int32_t order,
                               qj::Value parameters);

// The material mode the effect draws: `mode`, or while it is exactly "auto" `resolvedMode`
// ("relief" when absent). Unknown names draw as the plain relief.
std::string_view three_d_augment_resolved_mode(const ThreeDAugmentParameters& p);

// The scene of the parameters at a frame of width x height. Never fails.
ThreeDAugmentScene build_three_d_augment_scene(const ThreeDAugmentParameters& p, uint32_t width,
                                               uint32_t height);

// The edge height frame: each pixel (E, E, E, 255) with E the Sobel magnitude of the luma
// (neighbours clamped) times 0.75 + 1.5 contrast (contrast clamped to 0..1), limited to 0..1,
// inverted when `invert` is set, as a byte (halves away from zero).
std::vector<uint8_t> three_d_augment_edge_field(std::span<const uint8_t> pixels, uint32_t width,
                                                uint32_t height,
                                                const ThreeDAugmentParameters& p);

// "3D augment dimensions overflow: WxH", "3D augment input N bytes does not match WxH RGBA
// (M bytes)", then the 3D scene renderer's frame or error. `render_scale` is handed to the
// renderer in the animation-time slot, which an image-plane scene does not read.
std::expected<std::vector<uint8_t>, std::string> apply_three_d_augment(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ThreeDAugmentParameters& p, float render_scale);

// The scene of the parameters drawn from a GPU-resident input of the shared GPU context into
// a new layer, or the renderer's error. Not for an edge height source (no field is drawn).
std::expected<gpu::LayerBuffer, std::string> encode_three_d_augment_resident(
    const ThreeDAugmentParameters& p, const gpu::LayerBuffer& input, uint32_t width,
    uint32_t height);

}  // namespace quorvane::effects
