// The image plane of a 3D scene without mesh items: the layer's input frame on one flat
// rectangle, placed by its node's transform, seen through the orbit camera, relief-shaded
// and lit by the first directional light and the ambient light, over the scene background.
//
// Only the first "imagePlane" object is drawn, and only when an enabled node carries its id.
// Node numbers are read by dotted paths ("transform.scale") from JSON numbers or decimal
// texts, the first alias that holds one winning.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/scene3d/scene3d_scene.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/mesh/image_plane_pass.h"

namespace quorvane::effects {

// RGBA of a colour text: trimmed, one leading "#" skipped, six or eight hexadecimal digits
// read pairwise (a pair that is not hexadecimal leaves 1.0); any other length is opaque white.
std::array<float, 4> parse_scene3d_color(std::string_view text);

// A number at a dotted path of a node's parameters, trying `aliases` in order.
std::optional<float> read_scene3d_number(const qj::Value& params,
                                         std::initializer_list<std::string_view> aliases);

// The node of the plane to draw, or none when the scene has nothing to draw this way.
const Scene3DNode* scene3d_image_plane_node(const std::vector<Scene3DNode>& nodes,
                                            const Scene3DScene& scene);

// The program's block for that plane at width x height.
gpu::ImagePlaneParams scene3d_image_plane_params(const std::vector<Scene3DNode>& nodes,
                                                 const Scene3DScene& scene,
                                                 const Scene3DNode& plane, uint32_t width,
                                                 uint32_t height);

// The rendered layer: transparent when there is nothing to draw; `field` (or, without one,
// the input) feeds a linked field.
std::expected<gpu::LayerBuffer, std::string> render_scene3d_image_plane(
    const gpu::GpuContext& context, const std::vector<Scene3DNode>& nodes,
    const Scene3DScene& scene, const gpu::LayerBuffer& input, const gpu::LayerBuffer* field,
    uint32_t width, uint32_t height);

}  // namespace quorvane::effects
