// The image-plane program of 3D scenes: one compute pass from the input frame (and an
// optional field frame of the same size) to a new frame. Its pipeline is built on first use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

using PlaneVec4 = std::array<float, 4>;

// The program's uniform block (288 bytes).
struct ImagePlaneParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tonemap = 1;          // 0 none, 1 ACES
  uint32_t background_mode = 0;  // 0 transparent, 1 solid, 2 input
  PlaneVec4 view{};  // aspect, tan(fov / 2)
  PlaneVec4 camera_pos, camera_right, camera_up, camera_forward;
  PlaneVec4 plane_center, plane_u, plane_v, plane_normal;
  PlaneVec4 light_dir, light_color, ambient_color, background_color, material_tint;
  PlaneVec4 material;  // displacement, normal strength, opacity, specular
  PlaneVec4 lighting;  // ambient intensity, light intensity, roughness
  PlaneVec4 field;     // enabled, channel code, invert, strength
};
static_assert(sizeof(ImagePlaneParams) == 288);

// The shared pipeline (bindings 0 the block, 1 the input, 2 the field, 3 the output).
std::expected<const PassPipeline*, std::string> shared_image_plane_pipeline();

// Records and submits the pass (block `quorvane.gpu.scene3d.params`); `field` may be the input itself. The output is
// `quorvane.gpu.scene3d.out`.
LayerBuffer run_image_plane(const GpuContext& context, const PassPipeline& record,
                            const ImagePlaneParams& params, const LayerBuffer& input,
                            const LayerBuffer& field);

}  // namespace quorvane::gpu
