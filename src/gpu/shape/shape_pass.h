// The shape pass (shape.wgsl): a table of signed-distance primitives composited over a frame
// in one dispatch, submitted at once. Output `quorvane.gpu.shape.out`, block `.params`, table
// `.shapes`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct ShapeParams {
  uint32_t width = 0, height = 0, shape_count = 0, _pad = 0;
};

struct ShapePrimitive {
  std::array<float, 4> geom{};      // centre x, centre y, half width, half height
  std::array<float, 4> misc{};      // bounding half size, stroke width, cos, sin
  std::array<float, 4> softness{};  // x: feather
  std::array<float, 4> color{};     // red, green, blue, effective alpha (0..1)
  std::array<uint32_t, 4> tags{};   // kind, fill, anti-alias, vertex count
  std::array<float, 64> verts{};    // 32 x, y pairs
};
static_assert(sizeof(ShapePrimitive) == 336);

std::expected<PassPipeline, std::string> build_shape_pipeline(const GpuContext& context);
std::expected<const PassPipeline*, std::string> shared_shape_pipeline();

// The table over `input`; an empty table copies nothing and is the caller's to avoid.
LayerBuffer encode_shape_pass(const PassPipeline& pipeline, const GpuContext& context,
                              uint32_t width, uint32_t height,
                              std::span<const ShapePrimitive> shapes, const LayerBuffer& input);

}  // namespace quorvane::gpu
