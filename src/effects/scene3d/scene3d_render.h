// The one entry of a 3D scene layer: `render_scene3d` turns the layer's descriptor and the
// frame below it into an RGBA8 frame of the same size.
//
// Sizes are checked before anything else. A scene with nothing to draw (no enabled camera,
// no mesh item and no image plane on an enabled node) gives a transparent frame without
// touching the GPU, so it renders even on a machine without one. Everything else needs the
// HDR-capable shared GPU context: without it the render fails with
// "SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/scene3d/scene3d_scene.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::assets {
class AssetStore;
}  // namespace quorvane::assets

namespace quorvane::effects {

inline constexpr std::string_view kScene3DHdrUnavailable =
    "SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU";

// The build context of a render: the size, the time and a copy of the store's asset ids
// (taken under the store's lock; no store or a poisoned lock gives no ids).
Scene3DBuildContext build_scene3d_build_context(uint32_t width, uint32_t height,
                                                float animation_time,
                                                const quorvane::assets::AssetStore* store);

// Whether the scene needs the GPU: it has mesh items, or it is not transparent and an image
// plane object belongs to an enabled node.
bool scene3d_needs_gpu(const Scene3DScene& scene, const std::vector<Scene3DNode>& nodes);

// `render_scale` is the render's size over the canvas's (below 1 in a reduced preview): mesh
// items take their sizes from the canvas, so 3D text sized in percent of the canvas keeps the
// size it has in the full render.
std::expected<std::vector<uint8_t>, std::string> render_scene3d(
    const Scene3DSource& source, std::span<const uint8_t> input, uint32_t width, uint32_t height,
    float animation_time, const quorvane::assets::AssetStore* store,
    std::optional<std::span<const uint8_t>> field, float render_scale = 1.0f);

// One frame on the GPU: the resolved mesh items through the mesh raster, or the image plane
// for scenes without mesh items.
std::expected<gpu::LayerBuffer, std::string> render_scene3d_frame(
    const std::vector<Scene3DNode>& nodes, const Scene3DScene& scene,
    const quorvane::assets::AssetStore* store, const gpu::LayerBuffer& input,
    std::optional<std::span<const uint8_t>> field, uint32_t width, uint32_t height,
    float render_scale = 1.0f);

// The same with the frames on the GPU: the input and the field frame (RGBA8 of the input's
// size) as layer buffers, the scene's frame returned as one. The size checks come first, with
// the texts of the bytes entry; a scene with nothing to draw gives a transparent buffer.
// Nothing is read back, except the field frame when a mesh item's field operator samples it
// (the mesh raster moves its vertices on the CPU).
std::expected<gpu::LayerBuffer, std::string> render_scene3d(
    const Scene3DSource& source, const gpu::GpuContext& context, const gpu::LayerBuffer& input,
    uint32_t width, uint32_t height, float animation_time,
    const quorvane::assets::AssetStore* store, const gpu::LayerBuffer* field,
    float render_scale = 1.0f);

// `render_scene3d_frame` with the field frame on the GPU.
std::expected<gpu::LayerBuffer, std::string> render_scene3d_frame(
    const std::vector<Scene3DNode>& nodes, const Scene3DScene& scene,
    const quorvane::assets::AssetStore* store, const gpu::LayerBuffer& input,
    const gpu::LayerBuffer* field, uint32_t width, uint32_t height, float render_scale = 1.0f);

// A layer of width x height transparent pixels (the empty layer buffer for zero area).
gpu::LayerBuffer upload_transparent_layer(const gpu::GpuContext& context, uint32_t width,
                                          uint32_t height);

}  // namespace quorvane::effects
